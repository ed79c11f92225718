/*
 * stream_csv: streams registers given by name and writes the scans to standard output as CSV,
 * a header line of the names, then one line per scan.
 *
 * Against the simulator (no hardware needed; its stream port is its port + 200):
 *   build/sim/zrn-sim --type K7 --port 5020 --udp-port none --control none \
 *       --signal AIN0=sine:amplitude=2,frequency=5 &
 *   build/examples/stream_csv 127.0.0.1:5020 5220 1000 2000 AIN0 AIN1 > scans.csv
 * Arguments: the device's IP address, its stream port (0 keeps the default, 702), the scan
 * rate in Hz, the number of scans, and the registers of the scan list (the first one an
 * analog input). Samples the device lost are written as empty fields.
 */
#include <CorvaneM.h>
#include <stdio.h>
#include <stdlib.h>

#define MAX_CHANNELS 128 /* the longest scan list a device takes */

static int fail(const char* what, int err) {
    char text[ZRN_ERROR_STRING_SIZE];
    ZRN_ErrorToString(err, text);
    fprintf(stderr, "%s failed: %d %s\n", what, err, text);
    return 1;
}

static void print_scans(const double* data, int scans, int channels) {
    for (int s = 0; s < scans; ++s) {
        for (int c = 0; c < channels; ++c) {
            const double value = data[s * channels + c];
            if (c > 0) putchar(',');
            if (value != ZRN_DUMMY_VALUE) printf("%.9g", value);
        }
        putchar('\n');
    }
}

/* Reads num_scans scans of a started stream, a read's worth at a time, and prints them. */
static int stream_to_csv(int handle, int scans_per_read, int channels, long num_scans) {
    double* data = malloc(sizeof(double) * (size_t)scans_per_read * (size_t)channels);
    if (!data) return fail("malloc", ZRNE_MEMORY_ALLOCATION_FAILURE);
    int err = 0;
    for (long done = 0; done < num_scans && !err; done += scans_per_read) {
        int deviceBacklog = 0, libraryBacklog = 0;
        err = ZRN_eStreamRead(handle, data, &deviceBacklog, &libraryBacklog);
        if (err) break;
        const long left = num_scans - done;
        print_scans(data, left < scans_per_read ? (int)left : scans_per_read, channels);
    }
    free(data);
    return err ? fail("ZRN_eStreamRead", err) : 0;
}

int main(int argc, char** argv) {
    if (argc < 6) {
        fprintf(stderr, "usage: %s IP[:PORT] STREAM_PORT SCAN_RATE NUM_SCANS NAME...\n", argv[0]);
        return 2;
    }
    const int streamPort = atoi(argv[2]);
    double scanRate = atof(argv[3]);
    const long numScans = atol(argv[4]);
    const char** names = (const char**)&argv[5];
    const int channels = argc - 5;
    if (channels > MAX_CHANNELS || numScans < 1 || scanRate <= 0) {
        fprintf(stderr, "at most %d registers, at least one scan, a positive rate\n", MAX_CHANNELS);
        return 2;
    }

    /* The stream port is taken when a device is opened. */
    int err = streamPort > 0 ? ZRN_WriteLibraryConfigS(ZRN_STREAM_PORT, streamPort) : 0;
    if (err) return fail("ZRN_WriteLibraryConfigS", err);
    int handle = 0;
    err = ZRN_Open(ZRN_dtKSERIES, ZRN_ctTCP, argv[1], &handle);
    if (err) return fail("ZRN_Open", err);

    int addresses[MAX_CHANNELS], types[MAX_CHANNELS];
    err = ZRN_NamesToAddresses(channels, names, addresses, types);
    if (err) {
        ZRN_Close(handle);
        return fail("ZRN_NamesToAddresses", err);
    }

    /* About ten reads a second: long enough blocks to be cheap, short enough to be lively. */
    int scansPerRead = (int)(scanRate / 10);
    if (scansPerRead < 1) scansPerRead = 1;
    if (scansPerRead > numScans) scansPerRead = (int)numScans;
    err = ZRN_eStreamStart(handle, scansPerRead, channels, addresses, &scanRate);
    if (err == ZRNE_USING_DEFAULT_CALIBRATION) {
        fprintf(stderr, "warning: the device's calibration could not be read; nominal used\n");
    } else if (err) {
        ZRN_Close(handle);
        return fail("ZRN_eStreamStart", err);
    }
    fprintf(stderr, "streaming at %.3f scans/s\n", scanRate);

    for (int c = 0; c < channels; ++c) printf(c ? ",%s" : "%s", names[c]);
    putchar('\n');
    int status = stream_to_csv(handle, scansPerRead, channels, numScans);

    err = ZRN_eStreamStop(handle);
    if (err && !status) status = fail("ZRN_eStreamStop", err);
    ZRN_Close(handle);
    return status;
}
