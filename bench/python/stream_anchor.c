/*
 * The anchor of bench/python/stream_bench.py: the same stream read from C.
 * usage: stream_anchor IP:PORT STREAM_PORT SCAN_RATE SCANS_PER_READ SECONDS CHANNELS
 * Streams CHANNELS - 1 analog inputs (AIN0, AIN1, ...) and the scan counter for SECONDS after
 * one second of warm-up, reading with ZRN_eStreamRead, and prints
 *   samples wall_s cpu_s lost max_device_backlog max_library_backlog
 * where lost counts scans missing from the counter's sequence or delivered as dummy scans, and
 * cpu_s is the process's CPU time (the library's stream threads included).
 */
#include <CorvaneM.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#define SCAN_COUNTER 4898 /* low 16 bits of the scan's index */

static double Now(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
    if (argc != 7) {
        fprintf(stderr,
                "usage: %s IP:PORT STREAM_PORT SCAN_RATE SCANS_PER_READ SECONDS "
                "CHANNELS\n",
                argv[0]);
        return 2;
    }
    double rate = atof(argv[3]);
    const int perRead = atoi(argv[4]);
    const double seconds = atof(argv[5]);
    const int channels = atoi(argv[6]);
    if (channels < 2 || channels > 16 || perRead < 1) return 2;
    int list[16];
    for (int c = 0; c < channels - 1; ++c) list[c] = 2 * c; /* AINc: FLOAT32, two registers */
    list[channels - 1] = SCAN_COUNTER;

    int handle = 0;
    int err = ZRN_WriteLibraryConfigS(ZRN_STREAM_PORT, atof(argv[2]));
    if (!err) err = ZRN_Open(ZRN_dtKSERIES, ZRN_ctTCP, argv[1], &handle);
    if (!err) err = ZRN_eStreamStart(handle, perRead, channels, list, &rate);
    if (err && err != ZRNE_USING_DEFAULT_CALIBRATION) {
        fprintf(stderr, "start failed: %d\n", err);
        return 1;
    }
    double* data = malloc(sizeof(double) * (size_t)perRead * (size_t)channels);
    if (!data) return 1;
    long samples = 0, lost = 0, expected = -1;
    int maxBacklog = 0, maxLibraryBacklog = 0;
    const long warmUpReads = (long)(rate / perRead) + 1;
    double start = 0, startCpu = 0;
    for (long read = 0;; ++read) {
        if (read == warmUpReads) {
            start = Now(CLOCK_MONOTONIC);
            startCpu = Now(CLOCK_PROCESS_CPUTIME_ID);
        }
        if (read > warmUpReads && Now(CLOCK_MONOTONIC) - start >= seconds) break;
        int deviceBacklog = 0, libraryBacklog = 0;
        err = ZRN_eStreamRead(handle, data, &deviceBacklog, &libraryBacklog);
        if (err) {
            fprintf(stderr, "read failed: %d\n", err);
            return 1;
        }
        for (int s = 0; s < perRead; ++s) {
            const double counter = data[s * channels + channels - 1];
            if (counter == ZRN_DUMMY_VALUE) {
                ++lost;
                continue;
            }
            if (expected >= 0 && (long)counter != expected) ++lost;
            expected = ((long)counter + 1) % 65536;
        }
        if (read >= warmUpReads) {
            samples += (long)perRead * channels;
            if (deviceBacklog > maxBacklog) maxBacklog = deviceBacklog;
            if (libraryBacklog > maxLibraryBacklog) maxLibraryBacklog = libraryBacklog;
        }
    }
    const double cpu = Now(CLOCK_PROCESS_CPUTIME_ID) - startCpu;
    printf("%ld %.3f %.3f %ld %d %d\n", samples, Now(CLOCK_MONOTONIC) - start, cpu, lost,
           maxBacklog, maxLibraryBacklog);
    ZRN_eStreamStop(handle);
    ZRN_Close(handle);
    free(data);
    return 0;
}
