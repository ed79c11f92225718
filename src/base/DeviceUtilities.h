#pragma once
// Stateless predicates and conversions over device-type, connection-type and protocol codes:
// the one table of these codes for the whole library.
#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "base/DeviceCodes.h"

class DeviceUtilities {
  public:
    // Device families: 0 K-series (and the demo device), 1 older models, 2 bridge, 3 USB-only
    // counters. 1222 for a code without a family.
    static int GetDeviceFamilyForType(ZRN_DeviceType type);
    static void ThrowIfNullDeviceType(ZRN_DeviceType type);
    static bool IsResolvedDeviceType(ZRN_DeviceType type);
    static bool IsDeviceTypeResolved(ZRN_DeviceType type) { return IsResolvedDeviceType(type); }
    static void ThrowIfInvalidTCPDeviceType(ZRN_DeviceType type);
    static void ThrowIfInvalidUSBDeviceType(ZRN_DeviceType type);
    static bool IsTCPAndUSBDeviceType(ZRN_DeviceType type);
    static bool DeviceTypeHasTCPAndUSB(ZRN_DeviceType type) { return IsTCPAndUSBDeviceType(type); }
    static bool DeviceTypeHasTCP(ZRN_DeviceType type) { return IsTCPAndUSBDeviceType(type); }
    static bool DeviceTypeHasUSB(ZRN_DeviceType type);
    static bool IsUSBOnlyDeviceType(ZRN_DeviceType type);
    static bool IsTCPOnlyDeviceType(ZRN_DeviceType) { return false; }
    // True for the device types of the older family (3, 6, 9); never throws.
    static bool IsOlderFamilyDeviceType(ZRN_DeviceType type);

    // Whether a device of type `actual` satisfies a request for `wanted`.
    static bool DeviceTypeMatch(ZRN_DeviceType wanted, ZRN_DeviceType actual);
    static bool ConnectionTypeMatch(ZRN_ConnectionType wanted, ZRN_ConnectionType actual);
    static bool ConnectionTypeIsNetwork(ZRN_ConnectionType type);
    // Public connection-type code to the concrete link: USB, ETHERNET or WIFI, else 1251.
    static ZRN_ConnectionType ResolveConnectionTypeOrThrow(int apiConnectionType);
    static void TryResolveConnectionType(const Json::Value& value, bool* ok,
                                         ZRN_ConnectionType* out);

    static bool ProtocolIncludesTCP(ZRN_Protocol protocol);
    static bool ProtocolIncludesUDP(ZRN_Protocol protocol);
    static int GetDefaultNetworkPort(ZRN_Protocol protocol, ZRN_ConnectionType type);
    static int GetDefaultNumMaxPacketBytes() { return 62; }
    static bool DeviceExpectedToHaveName(ZRN_DeviceType type, double firmware);
    static bool DeviceSupportsExtendedErrors(ZRN_DeviceType type);

    static bool IsErrorBitSet(const unsigned char* bytes, int index);
    static void ThrowIfErrorBitSet(const unsigned char* bytes, int index);

    // IPv4 addresses are held in network byte order: the first dotted part in the
    // lowest-addressed byte of the int.
    static std::string ConvertIPToPresentation(uint32_t networkOrderIP);
    static uint32_t ConvertPresentationToIP(const std::string& text);  // 1277 on bad text
    static bool IsValidIP(const std::string& text);
    static uint32_t NetworkToHostOrder(uint32_t networkOrder);
    static uint32_t HostToNetworkOrder(uint32_t hostOrder);

    static std::string GetHumanString(ZRN_DeviceType type);
    static std::string GetHumanString(ZRN_ConnectionType type);
    static std::string GetHumanString(ZRN_Protocol protocol);

    static bool AddressIsAIN(int address) { return address < 1000; }
    static bool AddressIsAINOnly(int address) { return address < 600; }
    static bool AddressCanNeverReturnFFFF(int address);
    static bool AddressIsStreamIn(int address);
    static int GetNumStreamInChannels(int numAddresses, const int* addresses);

    // Public device-type codes ZRN_Open accepts, and the text forms of ZRN_OpenS.
    static bool IsAPIDeviceType(int code);
    static ZRN_DeviceType ParseDeviceType(const std::string& text);  // 1275 when unknown
    // Public connection-type code (0..11) for a text form; 1276 when unknown.
    static int ParseAPIConnectionType(const std::string& text);
    static ZRN_ConnectionType ConnectionTypeFromAPI(int apiConnectionType);
    static ZRN_Protocol ProtocolFromAPI(int apiConnectionType);
};
