/* The least a program can be that writes a line every 30 seconds, a
 * constant one with no clock read, through raw system calls, with no C
 * library: not the job, so no floor for it, but what exec and one write
 * cost. Built static, with -nostdlib, for x86-64. */
static const char line[] = "2026/12/20 14:03:07 INFO example.com/register\n";
static const long period[2] = {30, 0};

static long call3(long number, long a, long b, long c) {
    long result;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c)
                     : "rcx", "r11", "memory");
    return result;
}

static long call4(long number, long a, long b, long c, long d) {
    long result;
    register long r10 __asm__("r10") = d;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
                     : "rcx", "r11", "memory");
    return result;
}

/* Entered with the stack as the kernel leaves it, which is not aligned as a
 * C function's is: nothing here keeps anything on it. */
void _start(void) {
    for (;;) {
        call3(1 /* write */, 2, (long)line, sizeof line - 1);
        call4(230 /* clock_nanosleep */, 1 /* CLOCK_MONOTONIC */, 0, (long)period, 0);
    }
}
