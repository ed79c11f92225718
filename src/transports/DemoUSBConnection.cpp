/*
 * Connection object of the software-only demo device. It is built as a connected USB link whose
 * identity and low-level handle both use the fixed identifier -2, and its byte reads and writes
 * print a trace line and always throw ZRNE_UNKNOWN_ERROR.
 */
#include "transports/DemoUSBConnection.h"

#include <cstdio>

#include "CorvaneM.h"

namespace {
constexpr int32_t kDemoIdentifier = -2;
}

DemoUSBConnection::DemoUSBConnection(int pipe, int userHandle)
    : Connection(ZRN_ConnectionType::USB, ZRN_Protocol::USB, pipe, ZRN_DeviceState::CONNECTED,
                 kDemoIdentifier, LowLevelHandle(kDemoIdentifier), userHandle) {}

void DemoUSBConnection::WriteBytes(const unsigned char*, int, int) {
    std::puts("DemoUSBConnectionm WriteBytes");
    std::fflush(stdout);
    throw ZRNE_UNKNOWN_ERROR;
}

void DemoUSBConnection::ReadBytes(unsigned char*, int, int*, int) {
    std::puts("DemoUSBConnectionm ReadBytes");
    std::fflush(stdout);
    throw ZRNE_UNKNOWN_ERROR;
}

// Sets the fixed demo identity and packet sizes (64-byte packets, 56 user bytes) and marks the
// attributes as loaded.
void DemoUSBConnection::SetDemoAttributes(DevAttributes& attributes) {
    attributes.SetDeviceType(ZRN_DEMO_DEV_TYPE);
    attributes.SetName("Demo software mode (fake USB device)");
    attributes.SetSerialNumber(-2);
    attributes.SetFirmware(0.1f);
    attributes.SetPacketMaxNumBytes(64);
    attributes.SetUserMaxNumBytes(56);
    attributes.SetHasAttributesLoaded(true);
}
