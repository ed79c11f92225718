/*
 * Answers questions about device-type, connection-type and protocol codes from two static tables,
 * and converts codes between their numeric, text and human forms. It also holds IPv4 text and
 * byte-order helpers and a few address-range predicates. Device-type predicates find the code's
 * row in kDeviceTypes by a linear scan and read one flag, so a code absent from the table reads as
 * false or throws. Each connection-type row sits at the index equal to its public code, so
 * ConnectionTypeFromAPI and ProtocolFromAPI index the table directly. Nothing is kept between
 * calls, and errors are thrown as the library's int codes.
 */
#include "base/DeviceUtilities.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

#include "CorvaneM.h"

namespace {

// Family value for rows that belong to no family, such as ANY, KSERIES and the internal null and
// padding codes; GetDeviceFamilyForType throws for it.
constexpr int kNoFamily = -1;

// One row per device-type code the library knows.
struct DeviceTypeRow {
    ZRN_DeviceType code;
    const char* printed;
    const char* text;  // text form accepted by ZRN_OpenS besides the number; null for none
    int family;
    bool acceptedByOpen;  // integer accepted by ZRN_Open
    bool nullCheckPasses;
    bool validForTCP;
    bool validForUSB;
    bool hasTCPAndUSB;
    bool hasUSB;
    bool usbOnly;
};

// The demo row prints as "Unknown device type", the same text GetHumanString gives for a code
// absent from the table. Rows with a null text cannot be parsed by ParseDeviceType, neither by
// name nor by number.
constexpr DeviceTypeRow kDeviceTypes[] = {
    // code, printed, text, family, open, null ok, TCP ok, USB ok, TCP+USB, USB, USB only
    {ZRN_dtANY, "ZRN_dtANY", "ANY", kNoFamily, true, true, true, true, false, false, false},
    {ZRN_dtK4, "ZRN_dtK4", "K4", 0, true, true, true, true, true, true, false},
    {ZRN_dtK7, "ZRN_dtK7", "K7", 0, true, true, true, true, true, true, false},
    {ZRN_dtK8, "ZRN_dtK8", "K8", 0, true, true, true, true, true, true, false},
    {ZRN_dtKSERIES, "ZRN_dtKSERIES", "KSERIES", kNoFamily, true, true, true, true, false, false,
     false},
    {ZRN_dtR3, "ZRN_dtR3", "R3", 1, true, true, false, true, false, true, true},
    {ZRN_dtR6, "ZRN_dtR6", "R6", 1, true, true, false, true, false, true, true},
    {ZRN_dtRX9, "ZRN_dtRX9", "RX9", 1, true, true, true, true, true, true, false},
    {ZRN_dtTALLY, "ZRN_dtTALLY", "TALLY", 3, true, true, false, true, false, true, true},
    {ZRN_dtQRB, "ZRN_dtQRB", "QRB", 3, true, true, false, true, false, true, true},
    {ZRN_dtAIRNODE_BRIDGE, "ZRN_dtAIRNODE_BRIDGE", "AIRNODE_BRIDGE", 2, true, true, false, false,
     false, false, false},
    {ZRN_NULL_DEV_TYPE, "ZRN_NULL_DEV_TYPE", nullptr, kNoFamily, false, false, false, false, false,
     false, false},
    {ZRN_UNPADDED_DEV_TYPE, "ZRN_UNPADDED_DEV_TYPE", nullptr, kNoFamily, false, true, false, false,
     false, false, false},
    {ZRN_ZERO_PADDED_DEV_TYPE, "ZRN_ZERO_PADDED_DEV_TYPE", nullptr, kNoFamily, false, true, false,
     false, false, false, false},
    {ZRN_DEMO_DEV_TYPE, "Unknown device type", nullptr, 0, false, true, false, false, false, false,
     false},
};

// The first row holding the code wins; null means the code is not in the table.
const DeviceTypeRow* FindDeviceType(ZRN_DeviceType code) {
    for (const auto& row : kDeviceTypes)
        if (row.code == code) return &row;
    return nullptr;
}

// `field` is a pointer to one bool member of DeviceTypeRow. Unknown codes yield false, so the
// ThrowIf... callers throw for them.
template <class Field>
bool DeviceTypeFlag(ZRN_DeviceType code, Field field) {
    const DeviceTypeRow* row = FindDeviceType(code);
    return row && row->*field;
}

// One row per public connection-type code.
struct ConnectionTypeRow {
    int api;
    const char* texts[5];
    ZRN_ConnectionType type;
    ZRN_Protocol protocol;
};

using CT = ZRN_ConnectionType;
using PR = ZRN_Protocol;
const ConnectionTypeRow kConnectionTypes[] = {
    {0, {"ANY", "ANY_TCP"}, CT::ANY, PR::USB_OR_TCP},
    {1, {"USB"}, CT::USB, PR::USB},
    {2, {"TCP", "NETWORK", "NETWORK_TCP"}, CT::NETWORK, PR::TCP},
    {3, {"ETHERNET", "ETHERNET_TCP", "ETH", "ETH_TCP"}, CT::ETHERNET, PR::TCP},
    {4, {"WIFI", "WIFI_TCP"}, CT::WIFI, PR::TCP},
    {5, {"UDP", "NETWORK_UDP"}, CT::NETWORK, PR::UDP},
    {6, {"ETHERNET_UDP", "ETH_UDP"}, CT::ETHERNET, PR::UDP},
    {7, {"WIFI_UDP"}, CT::WIFI, PR::UDP},
    {8, {"NETWORK_ANY"}, CT::NETWORK, PR::ANY},
    {9, {"ETHERNET_ANY", "ETH_ANY"}, CT::ETHERNET, PR::ANY},
    {10, {"WIFI_ANY"}, CT::WIFI, PR::ANY},
    {11, {"ANY_UDP"}, CT::ANY, PR::USB_OR_UDP},
};

std::string Upper(std::string text) {
    // Casting to unsigned char first keeps std::toupper defined for bytes above 127 where char is
    // signed.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Removes an optional prefix (already upper case).
std::string WithoutPrefix(const std::string& text, const char* prefix) {
    std::size_t n = std::strlen(prefix);
    // compare returns nonzero when text is shorter than the prefix, so short text comes back
    // unchanged.
    return text.compare(0, n, prefix) == 0 ? text.substr(n) : text;
}

bool IsDecimalOctet(const std::string& part, unsigned* value) {
    // Strict form: 1 to 3 digits, no leading zero, at most 255.
    if (part.empty() || part.size() > 3) return false;
    if (part.size() > 1 && part[0] == '0') return false;
    unsigned v = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    // At most three digits keep v at or below 999, so it cannot overflow before this check.
    if (v > 255) return false;
    *value = v;
    return true;
}

}  // namespace

// Families come from the table: K4, K7, K8 and the demo device give 0, R3, R6 and RX9 give 1, the
// bridge 2, and TALLY and QRB 3. ANY, KSERIES, the internal null and padding codes and unknown
// codes throw.
int DeviceUtilities::GetDeviceFamilyForType(ZRN_DeviceType type) {
    const DeviceTypeRow* row = FindDeviceType(type);
    if (!row || row->family == kNoFamily) throw ZRNE_INVALID_DEVICE_TYPE;
    return row->family;
}

void DeviceUtilities::ThrowIfNullDeviceType(ZRN_DeviceType type) {
    // Among listed codes only ZRN_NULL_DEV_TYPE fails; any code not in the table fails too.
    if (!DeviceTypeFlag(type, &DeviceTypeRow::nullCheckPasses)) throw ZRNE_INVALID_DEVICE_TYPE;
}

bool DeviceUtilities::IsResolvedDeviceType(ZRN_DeviceType type) {
    // Leaves the concrete models ZRN_Open accepts. ANY and KSERIES are acceptedByOpen but not
    // resolved, and no internal code is acceptedByOpen.
    return type != ZRN_dtANY && type != ZRN_dtKSERIES &&
           DeviceTypeFlag(type, &DeviceTypeRow::acceptedByOpen);
}

void DeviceUtilities::ThrowIfInvalidTCPDeviceType(ZRN_DeviceType type) {
    // Passes for ANY, KSERIES, the K models and RX9. R3, R6, TALLY, QRB, the bridge and the
    // internal codes throw.
    if (!DeviceTypeFlag(type, &DeviceTypeRow::validForTCP)) throw ZRNE_INVALID_DEVICE_TYPE;
}

void DeviceUtilities::ThrowIfInvalidUSBDeviceType(ZRN_DeviceType type) {
    // Passes for every public code except the bridge; internal codes throw.
    if (!DeviceTypeFlag(type, &DeviceTypeRow::validForUSB)) throw ZRNE_INVALID_DEVICE_TYPE;
}

bool DeviceUtilities::IsTCPAndUSBDeviceType(ZRN_DeviceType type) {
    return DeviceTypeFlag(type, &DeviceTypeRow::hasTCPAndUSB);
}

bool DeviceUtilities::DeviceTypeHasUSB(ZRN_DeviceType type) {
    return DeviceTypeFlag(type, &DeviceTypeRow::hasUSB);
}

bool DeviceUtilities::IsUSBOnlyDeviceType(ZRN_DeviceType type) {
    return DeviceTypeFlag(type, &DeviceTypeRow::usbOnly);
}

// Reads the family field directly, so a code with no row gives false instead of the throw
// GetDeviceFamilyForType would raise.
bool DeviceUtilities::IsOlderFamilyDeviceType(ZRN_DeviceType type) {
    const DeviceTypeRow* row = FindDeviceType(type);
    return row && row->family == 1;
}

// Example: wanted KSERIES with actual K7 matches, but wanted K7 with actual KSERIES does not,
// because only the wanted side expands.
bool DeviceUtilities::DeviceTypeMatch(ZRN_DeviceType wanted, ZRN_DeviceType actual) {
    if (wanted == ZRN_dtANY) return true;
    if (wanted == ZRN_dtKSERIES)
        return actual == ZRN_dtK4 || actual == ZRN_dtK7 || actual == ZRN_dtK8 ||
               actual == ZRN_dtKSERIES;
    return wanted == actual;
}

// Same shape as DeviceTypeMatch: ANY covers everything, NETWORK covers ETHERNET, WIFI and NETWORK
// itself, and USB matches only USB.
bool DeviceUtilities::ConnectionTypeMatch(ZRN_ConnectionType wanted, ZRN_ConnectionType actual) {
    if (wanted == CT::ANY) return true;
    if (wanted == CT::NETWORK)
        return actual == CT::ETHERNET || actual == CT::WIFI || actual == CT::NETWORK;
    return wanted == actual;
}

bool DeviceUtilities::ConnectionTypeIsNetwork(ZRN_ConnectionType type) {
    // Every other value, ANY included, counts as network unless it is USB.
    if (type == CT::NULL_CONNECTION) throw ZRNE_UNKNOWN_ERROR;
    return type != CT::USB;
}

ZRN_ConnectionType DeviceUtilities::ResolveConnectionTypeOrThrow(int api) {
    // Only public codes naming one concrete link resolve: 1 is USB, 3, 6 and 9 are the TCP, UDP
    // and any-protocol forms of Ethernet, and 4, 7 and 10 the same for WiFi. Codes 0, 2, 5, 8 and
    // 11 name ANY or NETWORK and throw, as do out-of-range values.
    switch (api) {
        case 1:
            return CT::USB;
        case 3:
        case 6:
        case 9:
            return CT::ETHERNET;
        case 4:
        case 7:
        case 10:
            return CT::WIFI;
        default:
            throw ZRNE_INVALID_CONNECTION_TYPE;
    }
}

void DeviceUtilities::TryResolveConnectionType(const Json::Value& value, bool* ok,
                                               ZRN_ConnectionType* out) {
    *ok = false;
    // A non-integer JSON value leaves *out untouched and *ok false; catching int keeps the thrown
    // code from escaping.
    if (!value.isInt()) return;
    try {
        *out = ResolveConnectionTypeOrThrow(value.asInt());
        *ok = true;
    } catch (int) {
    }
}

bool DeviceUtilities::ProtocolIncludesTCP(ZRN_Protocol p) {
    int v = static_cast<int>(p);
    // Besides TCP, ANY and USB_OR_TCP, the raw values 0 and 7 upward count as including TCP. USB,
    // UDP and USB_OR_UDP do not.
    return p == PR::TCP || p == PR::ANY || p == PR::USB_OR_TCP || v == 0 || v >= 7;
}

bool DeviceUtilities::ProtocolIncludesUDP(ZRN_Protocol p) {
    int v = static_cast<int>(p);
    // Mirror of ProtocolIncludesTCP: UDP, ANY, USB_OR_UDP and the raw values 0 and 7 upward. USB,
    // TCP and USB_OR_TCP do not.
    return p == PR::UDP || p == PR::ANY || p == PR::USB_OR_UDP || v == 0 || v >= 7;
}

int DeviceUtilities::GetDefaultNetworkPort(ZRN_Protocol protocol, ZRN_ConnectionType type) {
    // TCP gets ZRN_DEFAULT_TCP_PORT whatever the link, while UDP picks by link. UDP on NETWORK or
    // ANY, and the protocols ANY, USB or the USB_OR forms, reach the throw.
    if (protocol == PR::TCP) return ZRN_DEFAULT_TCP_PORT;
    if (protocol == PR::UDP && type == CT::ETHERNET) return ZRN_ETHERNET_UDP_PORT;
    if (protocol == PR::UDP && type == CT::WIFI) return ZRN_DEFAULT_TCP_PORT;
    throw ZRNE_UNKNOWN_ERROR;
}

bool DeviceUtilities::DeviceExpectedToHaveName(ZRN_DeviceType type, double firmware) {
    // Only a TALLY below firmware 1.16 is expected to lack a name. A TALLY at 1.15 gives false,
    // one at 1.16 gives true, and every other type gives true.
    return !(type == ZRN_dtTALLY && firmware < 1.16);
}

bool DeviceUtilities::DeviceSupportsExtendedErrors(ZRN_DeviceType type) {
    return type == ZRN_dtK4 || type == ZRN_dtK7 || type == ZRN_dtK8;
}

bool DeviceUtilities::IsErrorBitSet(const unsigned char* bytes, int index) {
    // Tests the top bit of one byte; index must lie inside the caller's buffer, since nothing
    // bounds it.
    return (bytes[index] & 0x80) != 0;
}

void DeviceUtilities::ThrowIfErrorBitSet(const unsigned char* bytes, int index) {
    if (IsErrorBitSet(bytes, index)) throw ZRNE_ERROR_BIT_SET;
}

std::string DeviceUtilities::ConvertIPToPresentation(uint32_t ip) {
    unsigned char b[4];
    std::memcpy(b, &ip, 4);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

uint32_t DeviceUtilities::ConvertPresentationToIP(const std::string& text) {
    unsigned char b[4];
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        std::size_t dot = text.find('.', start);
        bool last = i == 3;
        // Parts 0 to 2 must be followed by a dot and part 3 must not, so exactly three dots are
        // needed. "1.2.3" fails at the third part and "1.2.3.4.5" at the fourth.
        if (last != (dot == std::string::npos)) throw ZRNE_UNPARSABLE_IDENTIFIER;
        unsigned v = 0;
        if (!IsDecimalOctet(text.substr(start, last ? std::string::npos : dot - start), &v))
            throw ZRNE_UNPARSABLE_IDENTIFIER;
        b[i] = static_cast<unsigned char>(v);
        // After the last part dot is npos, so start wraps to 0, but the loop ends before start is
        // read again.
        start = dot + 1;
    }
    uint32_t ip;
    // Bytes are laid out in text order, which gives the network-order form ConvertIPToPresentation
    // reads back.
    std::memcpy(&ip, b, 4);
    return ip;
}

bool DeviceUtilities::IsValidIP(const std::string& text) {
    try {
        // Any ZRNE_UNPARSABLE_IDENTIFIER thrown while parsing becomes false.
        ConvertPresentationToIP(text);
        return true;
    } catch (int) {
        return false;
    }
}

uint32_t DeviceUtilities::NetworkToHostOrder(uint32_t networkOrder) {
    unsigned char b[4];
    std::memcpy(b, &networkOrder, 4);
    // Makes the lowest-addressed byte the most significant, so the result is the same on any host:
    // bytes {192,168,1,2} give 0xC0A80102.
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

uint32_t DeviceUtilities::HostToNetworkOrder(uint32_t hostOrder) {
    // Inverse of NetworkToHostOrder: the most significant byte is stored first in memory.
    unsigned char b[4] = {
        static_cast<unsigned char>(hostOrder >> 24), static_cast<unsigned char>(hostOrder >> 16),
        static_cast<unsigned char>(hostOrder >> 8), static_cast<unsigned char>(hostOrder)};
    uint32_t out;
    std::memcpy(&out, b, 4);
    return out;
}

std::string DeviceUtilities::GetHumanString(ZRN_DeviceType type) {
    const DeviceTypeRow* row = FindDeviceType(type);
    return row ? row->printed : "Unknown device type";
}

std::string DeviceUtilities::GetHumanString(ZRN_ConnectionType type) {
    static const char* const kNames[] = {"NULL", "ANY", "USB", "NETWORK", "ETHERNET", "WIFI"};
    // Offset by one so that NULL_CONNECTION (-1) lands on "NULL"; values outside the names give
    // the unknown text.
    int index = static_cast<int>(type) + 1;
    if (index < 0 || index >= static_cast<int>(std::size(kNames))) return "Unknown connection type";
    return kNames[index];
}

std::string DeviceUtilities::GetHumanString(ZRN_Protocol protocol) {
    static const char* const kNames[] = {"USB", "TCP", "UDP", "ANY", "USB_OR_TCP"};
    // Enumerators start at USB = 1, so subtracting one indexes the names. NULL_PROTOCOL and any
    // value past the list give "Unknown protocol".
    int index = static_cast<int>(protocol) - 1;
    if (index < 0 || index >= static_cast<int>(std::size(kNames))) return "Unknown protocol";
    return kNames[index];
}

bool DeviceUtilities::AddressCanNeverReturnFFFF(int a) {
    // True below 1000, for 2000–2022 and 2500–2503, and for 2581 and 2582; false for every other
    // address.
    return a < 1000 || (a >= 2000 && a <= 2022) || (a >= 2500 && a <= 2503) || a == 2581 ||
           a == 2582;
}

bool DeviceUtilities::AddressIsStreamIn(int a) {
    // Every address outside 4800–4898 counts as a stream-in channel, and inside that range only
    // 4895, 4897 and 4898 do. So 4800 gives false, 4897 true and 100 true.
    bool inSpecialRange = a >= 4800 && a <= 4898;
    return !inSpecialRange || a == 4895 || a == 4897 || a == 4898;
}

int DeviceUtilities::GetNumStreamInChannels(int numAddresses, const int* addresses) {
    int count = 0;
    // addresses must hold numAddresses entries; a count of zero or less returns 0.
    for (int i = 0; i < numAddresses; ++i)
        if (AddressIsStreamIn(addresses[i])) ++count;
    return count;
}

bool DeviceUtilities::IsAPIDeviceType(int code) {
    const DeviceTypeRow* row = FindDeviceType(code);
    // Only the eleven public codes carry acceptedByOpen; the internal negative codes are refused.
    return row && row->acceptedByOpen;
}

ZRN_DeviceType DeviceUtilities::ParseDeviceType(const std::string& text) {
    // Matching ignores case, and an optional "ZRN_DT" prefix is stripped, so "zrn_dtK7", "k7" and
    // K7's decimal code all parse to K7.
    std::string t = WithoutPrefix(Upper(text), "ZRN_DT");
    // An empty input means any device type.
    if (text.empty()) return ZRN_dtANY;
    for (const auto& row : kDeviceTypes) {
        if (!row.text) continue;
        // A number must match exactly as std::to_string prints it, so leading zeros or spaces are
        // refused.
        if (t == row.text || t == std::to_string(row.code)) return row.code;
    }
    throw ZRNE_UNPARSABLE_DEVICE_TYPE;
}

int DeviceUtilities::ParseAPIConnectionType(const std::string& text) {
    // Same form as ParseDeviceType with the prefix "ZRN_CT"; empty text gives 0, the ANY code.
    std::string t = WithoutPrefix(Upper(text), "ZRN_CT");
    if (text.empty()) return 0;
    for (const auto& row : kConnectionTypes) {
        // The decimal code is tried first, then each alias; unused alias slots are null and
        // skipped. For example "eth_udp" and "6" both give 6.
        if (t == std::to_string(row.api)) return row.api;
        for (const char* form : row.texts)
            if (form && t == form) return row.api;
    }
    throw ZRNE_UNPARSABLE_CONNECTION_TYPE;
}

ZRN_ConnectionType DeviceUtilities::ConnectionTypeFromAPI(int api) {
    // The row index equals the public code, so the table is indexed directly. 0, 11 and anything
    // outside 1..10 give ANY, which is also the type rows 0 and 11 hold.
    if (api < 1 || api > 10) return CT::ANY;
    return kConnectionTypes[api].type;
}

ZRN_Protocol DeviceUtilities::ProtocolFromAPI(int api) {
    // Anything outside 1..11, including 0, gives USB_OR_TCP, the protocol of row 0.
    if (api < 1 || api > 11) return PR::USB_OR_TCP;
    return kConnectionTypes[api].protocol;
}
