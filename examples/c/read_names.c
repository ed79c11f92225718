/*
 * read_names: reads registers by name in one request and prints them; NAME=VALUE arguments
 * are written first.
 *
 * Against the simulator (no hardware needed):
 *   build/sim/zrn-sim --type K7 --port 5020 --udp-port none --control none &
 *   build/examples/read_names 127.0.0.1:5020 DAC0=2.5 AIN0 DAC0 UNIT_SERIAL_NUMBER
 * The device is opened as a K7 or K4 or K8 (KSERIES) over TCP by its IP address.
 */
#include <CorvaneM.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_NAMES 64

static int fail(const char* what, int err) {
    char text[ZRN_ERROR_STRING_SIZE];
    ZRN_ErrorToString(err, text);
    fprintf(stderr, "%s failed: %d %s\n", what, err, text);
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s IP[:PORT] [NAME=VALUE ...] NAME ...\n", argv[0]);
        return 2;
    }
    int handle = 0;
    int err = ZRN_Open(ZRN_dtKSERIES, ZRN_ctTCP, argv[1], &handle);
    if (err) return fail("ZRN_Open", err);

    const char* names[MAX_NAMES];
    double values[MAX_NAMES];
    int count = 0;
    for (int i = 2; i < argc && count < MAX_NAMES; ++i) {
        char* equals = strchr(argv[i], '=');
        if (equals) {
            *equals = '\0';
            err = ZRN_eWriteName(handle, argv[i], atof(equals + 1));
            if (err) return fail(argv[i], err);
        } else {
            names[count++] = argv[i];
        }
    }
    if (count > 0) {
        int errorAddress = -1;
        err = ZRN_eReadNames(handle, count, names, values, &errorAddress);
        if (err) return fail("ZRN_eReadNames", err);
        for (int i = 0; i < count; ++i) printf("%s = %.6g\n", names[i], values[i]);
    }
    ZRN_Close(handle);
    return 0;
}
