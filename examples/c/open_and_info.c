/*
 * open_and_info: opens a device and prints what it is.
 *
 * Against the simulator (no hardware needed):
 *   build/sim/zrn-sim --type K7 --port 5020 --udp-port none --control none &
 *   build/examples/open_and_info K7 TCP 127.0.0.1:5020
 * On real hardware: open_and_info ANY USB ANY, or an IP address, serial number or name.
 */
#include <CorvaneM.h>
#include <stdio.h>

static int fail(const char* what, int err) {
    char text[ZRN_ERROR_STRING_SIZE];
    ZRN_ErrorToString(err, text);
    fprintf(stderr, "%s failed: %d %s\n", what, err, text);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s DEVICE_TYPE CONNECTION_TYPE IDENTIFIER\n", argv[0]);
        return 2;
    }
    int handle = 0;
    int err = ZRN_OpenS(argv[1], argv[2], argv[3], &handle);
    if (err) return fail("ZRN_OpenS", err);

    int deviceType = 0, connectionType = 0, serial = 0, ip = 0, port = 0, maxBytes = 0;
    err = ZRN_GetHandleInfo(handle, &deviceType, &connectionType, &serial, &ip, &port, &maxBytes);
    if (err) return fail("ZRN_GetHandleInfo", err);

    char ipText[16];
    ZRN_NumberToIP((unsigned int)ip, ipText);
    printf("device type %d, connection type %d, serial %d, ip %s, port %d, max bytes %d\n",
           deviceType, connectionType, serial, ipText, port, maxBytes);
    ZRN_Close(handle);
    return 0;
}
