/* The least a program can do for the same job with the C library's own
 * zone handling: local time, format, one write, a monotonic sleep. tzset
 * each line, so that a change of the zone setting shows in the next line as
 * it does in hestrum: with no TZ, glibc then checks /etc/localtime with one
 * stat and reads it again only when it changed. The floor that hestrum is
 * measured against. */
#include <stdio.h>
#include <time.h>
#include <unistd.h>

int main(void) {
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        tzset();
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
