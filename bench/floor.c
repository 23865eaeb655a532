/* The least a program can do for the same job: local time, format, one
 * write, a monotonic sleep. The floor that hestrum is measured against. */
#include <stdio.h>
#include <time.h>
#include <unistd.h>

int main(void) {
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        struct tm local;
        localtime_r(&now.tv_sec, &local);
        char line[128];
        const int size =
            snprintf(line, sizeof line, "%04d/%02d/%02d %02d:%02d:%02d INFO example.com/register\n",
                     local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec);
        (void)!write(STDERR_FILENO, line, (size_t)size);
        const struct timespec period = {30, 0};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &period, NULL);
    }
}
