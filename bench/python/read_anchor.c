/*
 * The anchor of bench/python/read_bench.py: the same one-register read from C.
 * usage: read_anchor IDENTIFIER ITERATIONS
 * Opens IDENTIFIER (ZRN_DEMO_MODE, or IP:PORT as a K-series device over TCP), reads "AIN0"
 * ITERATIONS times with ZRN_eReadName and prints the mean nanoseconds per call, wall-clock
 * and CPU time of the process (steadier on a loaded machine).
 */
#include <CorvaneM.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double Now(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s IDENTIFIER ITERATIONS\n", argv[0]);
        return 2;
    }
    const int demo = strcmp(argv[1], ZRN_DEMO_MODE) == 0 || strcmp(argv[1], "ZRN_DEMO_MODE") == 0;
    int handle = 0;
    int err = ZRN_Open(ZRN_dtKSERIES, demo ? ZRN_ctANY : ZRN_ctTCP, argv[1], &handle);
    if (err) {
        fprintf(stderr, "open failed: %d\n", err);
        return 1;
    }
    const long n = atol(argv[2]);
    double value = 0;
    for (long i = 0; i < n / 10 + 1; ++i) ZRN_eReadName(handle, "AIN0", &value); /* warm-up */
    const double start = Now(CLOCK_MONOTONIC);
    const double startCpu = Now(CLOCK_PROCESS_CPUTIME_ID);
    for (long i = 0; i < n; ++i) {
        err = ZRN_eReadName(handle, "AIN0", &value);
        if (err) {
            fprintf(stderr, "read failed: %d\n", err);
            return 1;
        }
    }
    const double cpu = Now(CLOCK_PROCESS_CPUTIME_ID) - startCpu;
    printf("%.1f %.1f\n", (Now(CLOCK_MONOTONIC) - start) / (double)n, cpu / (double)n);
    ZRN_Close(handle);
    return 0;
}
