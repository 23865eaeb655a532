/* Times each program from its start to the end of its first line, as a
 * user's shell would see it: posix_spawn with an empty environment, every
 * signal at its default and none blocked, standard input and output on
 * /dev/null, standard error a pipe read up to its first line feed, on
 * CLOCK_MONOTONIC. The programs take turns, round by round in shuffled
 * order, so that whatever the machine does falls on all alike. Each starts
 * in a process group of its own, which is ended and reaped whole after its
 * line: a shell loop's `sleep` outlives the shell otherwise.
 *
 * Usage: first_line ROUNDS -- PROGRAM [ARG...] [-- PROGRAM [ARG...]]...
 * Prints a line a program, in the order given: the 10th percentile, the
 * median and the 90th percentile in milliseconds. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Long enough for any start on a loaded machine; a program that has not
 * written its line by then is taken as broken rather than waited for. */
enum { line_timeout_ms = 30000 };

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* Reads up to the first line feed; its time, or -1 on end, error or
 * timeout. */
static double read_line(int fd, double began) {
    char buffer[512];
    for (;;) {
        const int left = line_timeout_ms - (int)(now_ms() - began);
        struct pollfd ready = {.fd = fd, .events = POLLIN};
        if (left <= 0 || poll(&ready, 1, left) <= 0)
            return -1;
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return -1;
        if (memchr(buffer, '\n', (size_t)got))
            return now_ms() - began;
    }
}

/* The group of the program being timed, for a signal that ends this
 * harness to end it too: it is in no group that the signal reaches. */
static volatile sig_atomic_t running;
static sigset_t stopping;

/* Kills the process group a program leads and reaps every member of it:
 * those whose parent died come to this process, the subreaper. */
static void end_group(pid_t group) {
    kill(-group, SIGKILL);
    while (waitpid(-group, NULL, 0) > 0 || errno == EINTR)
        ;
    running = 0;
}

static void stop(int number) {
    if (running)
        end_group(running);
    signal(number, SIG_DFL);
    raise(number);
}

/* One start of argv: the time to its first line feed, or -1. */
static double one_start(char** argv, const posix_spawnattr_t* attributes) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    char* none[] = {NULL};
    pid_t pid;
    sigset_t kept;
    sigprocmask(SIG_BLOCK, &stopping, &kept);
    const double began = now_ms();
    const int failed = posix_spawnp(&pid, argv[0], &actions, attributes, argv, none);
    if (!failed)
        running = pid;
    sigprocmask(SIG_SETMASK, &kept, NULL);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    double took = -1;
    if (!failed) {
        took = read_line(fds[0], began);
        end_group(pid);
    }
    close(fds[0]);
    return took;
}

static int by_value(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv) {
    if (argc < 4 || strcmp(argv[2], "--") != 0) {
        fprintf(stderr, "usage: first_line ROUNDS -- PROGRAM [ARG...] [-- PROGRAM [ARG...]]...\n");
        return 2;
    }
    const int rounds = atoi(argv[1]);
    char** programs[64];
    int count = 0;
    for (int i = 2; i < argc && count < 64; ++i)
        if (strcmp(argv[i], "--") == 0) {
            argv[i] = NULL;
            if (i + 1 < argc)
                programs[count++] = &argv[i + 1];
        }
    double* times = calloc((size_t)(rounds * count), sizeof *times);
    if (rounds < 1 || !times)
        return 2;
    /* Whatever this harness was started with (a background job of a script
     * ignores SIGINT) is not passed on. */
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETPGROUP);
    /* What a program leaves behind is reaped here, not by init, so that its
     * end can be waited for. */
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        perror("first_line: PR_SET_CHILD_SUBREAPER");
        return 2;
    }
    /* Interrupted, it ends the program it is timing; a signal it was
     * started ignoring stays ignored. */
    const int ends[] = {SIGINT, SIGTERM, SIGHUP};
    sigemptyset(&stopping);
    for (size_t i = 0; i < sizeof ends / sizeof *ends; ++i)
        sigaddset(&stopping, ends[i]);
    struct sigaction action = {.sa_handler = stop, .sa_mask = stopping}, before;
    for (size_t i = 0; i < sizeof ends / sizeof *ends; ++i)
        if (sigaction(ends[i], NULL, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaction(ends[i], &action, NULL);
    /* A new order each round, the same from run to run: no program always
     * follows the same one, whose leavings (a cold cache, a slower core)
     * would fall on it alone. */
    srand(1);
    int order[64];
    for (int p = 0; p < count; ++p)
        order[p] = p;
    for (int round = 0; round < rounds; ++round)
        for (int p = 0; p < count; ++p) {
            if (p == 0)
                for (int i = count - 1; i > 0; --i) {
                    const int j = rand() % (i + 1), kept = order[i];
                    order[i] = order[j];
                    order[j] = kept;
                }
            const int which = order[p];
            const double took = one_start(programs[which], &attributes);
            if (took < 0) {
                fprintf(stderr, "first_line: no line from %s\n", programs[which][0]);
                return 1;
            }
            times[which * rounds + round] = took;
        }
    posix_spawnattr_destroy(&attributes);
    for (int p = 0; p < count; ++p) {
        double* mine = times + p * rounds;
        qsort(mine, (size_t)rounds, sizeof *mine, by_value);
        printf("%.4f %.4f %.4f\n", mine[rounds / 10], mine[rounds / 2], mine[rounds * 9 / 10]);
    }
    free(times);
    return 0;
}
