/*
 * Turns the three forms of an open request into one normalised description of the wanted device.
 * Each constructor sets the device type, connection type and protocol, then Finish splits the
 * identifier at its first colon, classifies the text before it, applies any number after it as a
 * port or pipe, and parses a serial number or IPv4 address from that head. Bad input is reported
 * by throwing an int error code out of the constructor, so a caller never receives a half-filled
 * adapter.
 */
#include "core/OpenAdapter.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CorvaneM.h"
#include "base/DeviceUtilities.h"
#include "services/Logger.h"

namespace {

bool HasLetter(const std::string& text) {
    for (char c : text)
        if (std::isalpha(static_cast<unsigned char>(c))) return true;
    return false;
}

bool OnlyDigitsAndDashes(const std::string& text) {
    for (char c : text)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '-')) return false;
    return true;
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Leading decimal numerals as atoi reads them, clamped to the int range.
int LeadingInt(const char* text) {
    long long v = std::strtoll(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

std::vector<std::string> SplitDots(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = text.find('.', start);
        // The part after the last dot takes the rest of the text: "1..2" gives "1", "" and "2",
        // and an empty text gives one empty part.
        parts.push_back(text.substr(start, dot == std::string::npos ? dot : dot - start));
        if (dot == std::string::npos) return parts;
        start = dot + 1;
    }
}

}  // namespace

OpenAdapter::OpenAdapter(const char* deviceType, const char* connectionType, const char* identifier)
    : identifier_(identifier ? identifier : ZRN_idANY) {
    // A null device-type text is taken as ANY, like a null connection-type text.
    deviceType_ = DeviceUtilities::ParseDeviceType(deviceType ? deviceType : "");
    SetAPIConnectionType(
        DeviceUtilities::ParseAPIConnectionType(connectionType ? connectionType : ""));
    Finish();
}

OpenAdapter::OpenAdapter(int deviceType, int connectionType, const char* identifier)
    : identifier_(identifier ? identifier : ZRN_idANY) {
    // Only the device type is checked by DeviceUtilities; the connection type is checked here
    // against the public range 0 to 11.
    if (!DeviceUtilities::IsAPIDeviceType(deviceType)) throw ZRNE_INVALID_DEVICE_TYPE;
    deviceType_ = deviceType;
    if (connectionType < 0 || connectionType > 11) throw ZRNE_INVALID_CONNECTION_TYPE;
    SetAPIConnectionType(connectionType);
    Finish();
}

// The internal codes are stored as given; only the identifier goes through Finish.
OpenAdapter::OpenAdapter(ZRN_DeviceType deviceType, ZRN_ConnectionType connectionType,
                         ZRN_Protocol protocol, const char* identifier)
    : deviceType_(deviceType),
      connectionType_(connectionType),
      protocol_(protocol),
      identifier_(identifier ? identifier : ZRN_idANY) {
    Finish();
}

void OpenAdapter::SetAPIConnectionType(int api) {
    connectionType_ = DeviceUtilities::ConnectionTypeFromAPI(api);
    protocol_ = DeviceUtilities::ProtocolFromAPI(api);
}

void OpenAdapter::Finish() {
    // The head must be set before classifying, since ClassifyIdentifier and ParseIdentifierValue
    // read only it; with no colon it is the whole identifier.
    identifierWithNoPort_ = identifier_.substr(0, identifier_.find(':'));
    ClassifyIdentifier();
    ApplyPortOrPipe();
    ParseIdentifierValue();
}

void OpenAdapter::ClassifyIdentifier() {
    const std::string& head = identifierWithNoPort_;
    // This is tested before the digit test, since "-2" would otherwise be classed as a serial
    // number.
    if (head == "-2" || head == "ZRN_DEMO_MODE") {
        identifierType_ = ZRN_IdentifierType::DEMO;
        return;
    }
    std::string upper = Upper(head);
    if (head.empty() || upper == "ANY" || upper == "ZRN_IDANY") {
        identifierType_ = ZRN_IdentifierType::ANY;
    } else if (head.find('.') != std::string::npos) {
        identifierType_ = ZRN_IdentifierType::IP;
    } else if (HasLetter(head)) {
        ThrowIfReservedName(head);
        identifierType_ = ZRN_IdentifierType::NAME;
    } else if (OnlyDigitsAndDashes(head)) {
        identifierType_ = ZRN_IdentifierType::SERIAL;
    } else {
        // This is reached by text that mixes digits with punctuation other than dashes, such as
        // "12_3" or "+5".
        throw ZRNE_UNPARSABLE_IDENTIFIER;
    }
}

void OpenAdapter::ApplyPortOrPipe() {
    bool udp = protocol_ == ZRN_Protocol::UDP || protocol_ == ZRN_Protocol::USB_OR_UDP;
    // The default port follows protocol and connection type: the Ethernet UDP port only for a
    // UDP-capable protocol on Ethernet, and the TCP port otherwise, USB included.
    port_ = (udp && connectionType_ == ZRN_ConnectionType::ETHERNET) ? ZRN_ETHERNET_UDP_PORT
                                                                     : ZRN_DEFAULT_TCP_PORT;
    pipe_ = 0;
    portOrPipeDeferred_ = true;

    std::size_t colon = identifier_.find(':');
    if (colon == std::string::npos) return;
    int number = LeadingInt(identifier_.c_str() + colon + 1);
    // A number of 0, or text after the colon that does not start with digits, keeps the defaults
    // and leaves the port or pipe deferred.
    if (number == 0) return;

    switch (connectionType_) {
        case ZRN_ConnectionType::ANY:
            ZrnLog(ZRN_ERROR,
                   "ZRNE_OVERSPECIFIED_PORT: Cannot specify port / pipe when connection type "
                   "is ZRN_ctANY");
            throw ZRNE_OVERSPECIFIED_PORT;
        case ZRN_ConnectionType::USB:
            pipe_ = number;
            break;
        case ZRN_ConnectionType::NETWORK:
        case ZRN_ConnectionType::ETHERNET:
        case ZRN_ConnectionType::WIFI:
            port_ = number;
            break;
        default:
            throw ZRNE_UNKNOWN_ERROR;
    }
    // This is reached only once an explicit number has been stored, which OpenMatch then compares
    // exactly.
    portOrPipeDeferred_ = false;
}

void OpenAdapter::ParseIdentifierValue() {
    if (identifierType_ == ZRN_IdentifierType::SERIAL)
        serialNumber_ = LeadingInt(identifierWithNoPort_.c_str());
    else if (identifierType_ == ZRN_IdentifierType::IP)
        ip_ = ParseIPv4(identifierWithNoPort_);
}

int32_t OpenAdapter::ParseIPv4(const std::string& text) {
    std::vector<std::string> parts = SplitDots(text);
    // Fewer or more than four parts cannot name an address.
    if (parts.size() != 4) throw ZRNE_UNPARSABLE_IDENTIFIER;

    bool hex = false;
    bool threeCharacterPart = false;
    for (std::string& part : parts) {
        // The 0x prefix is cut from the part itself, so the length and value checks below see only
        // the digits.
        if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
            part.erase(0, 2);
            hex = true;
        }
        // A letter in any part switches the whole address to hexadecimal: "10.0.0.ff" reads as
        // 16.0.0.255.
        if (HasLetter(part)) hex = true;
        if (part.size() == 3) threeCharacterPart = true;
    }

    if (hex) {
        if (threeCharacterPart) throw ZRNE_MIXED_FORMAT_IP_ADDRESS;
        unsigned char bytes[4];
        for (int i = 0; i < 4; ++i) {
            const std::string& part = parts[i];
            if (part.empty()) throw ZRNE_UNPARSABLE_IDENTIFIER;
            char* end = nullptr;
            unsigned long v = std::strtoul(part.c_str(), &end, 16);
            // strtoul accepts leading spaces and signs, so the first character must also be a hex
            // digit and the whole part must be consumed.
            if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(part[0])) || v > 255)
                throw ZRNE_UNPARSABLE_IDENTIFIER;
            bytes[i] = static_cast<unsigned char>(v);
        }
        int32_t ip;
        // Copying the bytes in text order puts the first part at the lowest address, which is
        // network byte order.
        std::memcpy(&ip, bytes, 4);
        return ip;
    }

    // Decimal parts never read as octal: "010" is ten.
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string part = parts[i];
        // Only two- and three-character parts lose leading zeros, with "00" and "000" becoming
        // "0"; a one-character part needs no change.
        if (part.size() == 2 || part.size() == 3) {
            std::size_t firstNonZero = part.find_first_not_of('0');
            part = firstNonZero == std::string::npos ? "0" : part.substr(firstNonZero);
        }
        joined += (i ? "." : "") + part;
    }
    return static_cast<int32_t>(DeviceUtilities::ConvertPresentationToIP(joined));
}

void OpenAdapter::ThrowIfReservedName(const std::string& text) {
    // Host names ignore case, so any spelling of the loopback name is refused.
    if (Upper(text) == "LOCALHOST") throw ZRNE_RESERVED_NAME;
}

bool OpenAdapter::IsProtocolMatch(ZRN_Protocol p) const {
    using PR = ZRN_Protocol;
    switch (protocol_) {
        case PR::USB:
        case PR::TCP:
        case PR::UDP:
            return p == protocol_;
        case PR::USB_OR_TCP:
            return p == PR::USB || p == PR::TCP;
        case PR::USB_OR_UDP:
            return p == PR::USB || p == PR::UDP;
        case PR::NULL_PROTOCOL:
            return p == PR::NULL_PROTOCOL;
        // Any other protocol value in the adapter accepts every protocol.
        default:
            return true;
    }
}
