// zrn info: what a device is and how it is reached.
#include <cstdio>

#include "Command.h"
#include "CorvaneM.h"
#include "Device.h"
#include "Output.h"

namespace zrntool {

namespace {

// Returns -1 unless exactly IDENT follows the command word; after a successful open, every path
// closes the handle, and each failure returns Fail's status.
int InfoCommand(const Options& o) {
    // zrn info IDENT: what the device is and how it is connected.
    if (o.args.size() != 2) return -1;
    int handle = 0;
    int code = OpenDevice(o, o.args[1], &handle);
    if (code != 0) return Fail("opening " + o.args[1], code);
    int deviceType = 0, connectionType = 0, serial = 0, ip = 0, port = 0, maxBytes = 0;
    // The handle is queried before anything is printed, so a failure here leaves standard output
    // empty; the handle is closed before Fail runs.
    code = ZRN_GetHandleInfo(handle, &deviceType, &connectionType, &serial, &ip, &port, &maxBytes);
    if (code != 0) {
        ZRN_Close(handle);
        return Fail("reading the handle's information", code);
    }
    char ipText[32] = "0.0.0.0";
    std::snprintf(ipText, sizeof ipText, "%u.%u.%u.%u", (unsigned(ip) >> 24) & 0xFF,
                  (unsigned(ip) >> 16) & 0xFF, (unsigned(ip) >> 8) & 0xFF, unsigned(ip) & 0xFF);
    std::string firmware = ReadNamed(handle, "FIRMWARE_REVISION");
    std::string name = ReadNamed(handle, "UNIT_NAME");
    // Only the JSON branch escapes firmware and name; the text branch prints them as read.
    if (o.json) {
        std::printf(
            "{\"handle\":%d,\"deviceType\":%d,\"connectionType\":%d,\"serialNumber\":%d,"
            "\"ip\":\"%s\",\"port\":%d,\"maxBytesPerPacket\":%d,\"firmware\":\"%s\","
            "\"name\":\"%s\"}\n",
            handle, deviceType, connectionType, serial, ipText, port, maxBytes,
            JsonEscape(firmware).c_str(), JsonEscape(name).c_str());
    } else {
        std::printf(
            "handle %d\ndevice type %d\nconnection type %d\nserial number %d\nip %s\n"
            "port %d\nmax bytes per packet %d\nfirmware %s\nname %s\n",
            handle, deviceType, connectionType, serial, ipText, port, maxBytes, firmware.c_str(),
            name.c_str());
    }
    ZRN_Close(handle);
    return 0;
}

// The usage text is padded so its description starts in the same column as the other commands'
// texts.
const CommandRegistration kInfo(
    {"info", InfoCommand, "info IDENT                    what the device is and how it is reached",
     100});

}  // namespace

}  // namespace zrntool
