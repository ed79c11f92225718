/*
 * Collects what one connection request produced: the connections found, errors as JSON objects,
 * special addresses and passes over network interfaces. One mutex guards all of it, so search
 * threads can add at the same time. An error about the same device replaces the earlier one
 * (PutError), connections are kept free of duplicates, and excess connections are dropped by
 * transport rank. The final code is folded from all errors through GetMostOptimisticFailure, and
 * GetInfoString renders everything as tab-indented JSON.
 */
#include "core/RequestResults.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include <json/writer.h>
#include <boost/date_time/gregorian/gregorian.hpp>

#include "CorvaneM.h"
#include "base/DeviceUtilities.h"
#include "pipeline/TypeConverter.h"
#include "transports/Connection.h"
#include "zrn.pb.h"

namespace {

// Size of the stack buffer for AddErrorf; vsnprintf cuts longer text to fit, terminator included.
constexpr std::size_t kFormatBytes = 1040;

// The preferred failures, best first.
constexpr int kPreferred[] = {
    ZRNE_ATTR_LOAD_COMM_FAILURE, ZRNE_DEVICE_CURRENTLY_CLAIMED_BY_ANOTHER_PROCESS,
    ZRNE_R3_NOT_SUPPORTED_BY_ZRN, ZRNE_R6_NOT_SUPPORTED_BY_ZRN, ZRNE_RX9NOT_SUPPORTED_BY_ZRN};

// Where an error object says which device it is about; null where it does not say.
struct ErrorIdentity {
    // Copied out of the error object; each stays null where the error does not carry it.
    Json::Value connectionType, serialNumber, ip, port;

    // The device object is the first source. An ip or port missing there is taken from
    // initFailure.deviceHints, so an init failure and a later device error at the same address
    // count as the same device.
    explicit ErrorIdentity(const Json::Value& error) {
        const Json::Value& device = error["device"];
        if (device.isObject()) {
            connectionType = device["zrnConnectionType"];
            serialNumber = device["serialNumber"];
            ip = device["ip"];
            port = device["port"];
        }
        const Json::Value& initFailure = error["initFailure"];
        if ((ip.isNull() || port.isNull()) && initFailure.isObject()) {
            const Json::Value& hints = initFailure["deviceHints"];
            if (hints.isObject()) {
                if (ip.isNull()) ip = hints["ip"];
                if (port.isNull()) port = hints["port"];
            }
        }
    }
    // A serial identity needs both the connection type and the serial number, because the same
    // serial could appear on another link.
    bool HasSerial() const { return !connectionType.isNull() && !serialNumber.isNull(); }
    bool HasAddress() const { return !ip.isNull() && !port.isNull(); }
    // Matches by connection type and serial when this error carries them, otherwise by ip and
    // port. Only this side's completeness is checked; null fields on the other side simply compare
    // unequal to set ones.
    bool SameDevice(const ErrorIdentity& other) const {
        if (HasSerial() && connectionType == other.connectionType &&
            serialNumber == other.serialNumber)
            return true;
        return HasAddress() && ip == other.ip && port == other.port;
    }
};

// The order in which connections are dropped: WiFi first, then Ethernet, then USB, then any other
// type.
int DropRank(ZRN_ConnectionType type) {
    switch (type) {
        case ZRN_ConnectionType::WIFI:
            return 0;
        case ZRN_ConnectionType::ETHERNET:
            return 1;
        case ZRN_ConnectionType::USB:
            return 2;
        default:
            return 3;  // not yet known: kept last
    }
}

std::string StyledText(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "\t";
    return Json::writeString(builder, value);
}

}  // namespace

// Kinds not listed map to a fixed fallback text instead of throwing.
std::string GetSpecialAddressTypeString(int kind) {
    switch (kind) {
        case SPECIFIC_IP:
            return "specific_ip";
        case DEEP_SEARCH_IP:
            return "deep_search_ip";
        case AUTO_IP:
            return "auto_ip";
        default:
            return "unknown_special_address_type";
    }
}

// The first preferred code, in list order, found in either argument wins. Otherwise a nonzero
// running value wins over recorded. For example, recorded as claimed-by-another-process and
// running as attribute-load failure gives the attribute-load failure, because it comes first in
// the list.
int RequestResults::GetMostOptimisticFailure(int recorded, int running) {
    for (int preferred : kPreferred)
        if (recorded == preferred || running == preferred) return preferred;
    return running != 0 ? running : recorded;
}

// A duplicate is either the same pointer or a connection equal by Connection's operator==; a
// rejected connection is not stored and false is returned.
bool RequestResults::AddConnection(const ConnectionPtr& connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const ConnectionPtr& held : connections_)
        if (held == connection || *held == *connection) return false;
    connections_.push_back(connection);
    return true;
}

// Erases every entry holding this pointer; an equal but distinct connection stays.
void RequestResults::RemoveConnection(const ConnectionPtr& connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.erase(std::remove(connections_.begin(), connections_.end(), connection),
                       connections_.end());
}

// Drops connections rank by rank until at most maximum remain, the earliest added first within a
// rank. For example, maximum 1 with [USB, WiFi, Ethernet] drops WiFi, then Ethernet, and keeps
// USB. Zero or a negative maximum drops everything. The dropped ones are handed back in drop
// order.
std::vector<RequestResults::ConnectionPtr> RequestResults::RemoveExcessConnections(int maximum) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ConnectionPtr> dropped;
    for (int rank = 0; rank <= 3 && static_cast<int>(connections_.size()) > maximum; ++rank) {
        for (auto it = connections_.begin();
             it != connections_.end() && static_cast<int>(connections_.size()) > maximum;) {
            if (DropRank((*it)->GetConnectionType()) == rank) {
                dropped.push_back(*it);
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    return dropped;
}

// Absent parts are stored as null, so every error has the same four keys.
Json::Value RequestResults::CreateErrorJson(int code, const std::string* message,
                                            const Json::Value& initFailure,
                                            const Json::Value& device) {
    Json::Value error(Json::objectValue);
    error["errorCode"] = code;
    error["errorMessage"] = message ? Json::Value(*message) : Json::Value();
    error["initFailure"] = initFailure.isObject() ? initFailure : Json::Value();
    error["device"] = device.isObject() ? device : Json::Value();
    return error;
}

// The caller holds mutex_. A replacement takes the earlier error's position, and errors with no
// identity are always appended.
void RequestResults::PutError(Json::Value error) {
    const ErrorIdentity wanted(error);
    if (wanted.HasSerial() || wanted.HasAddress()) {
        for (Json::ArrayIndex i = 0; i < errors_.size(); ++i) {
            if (wanted.SameDevice(ErrorIdentity(errors_[i]))) {
                errors_[i] = std::move(error);
                return;
            }
        }
    }
    errors_.append(std::move(error));
}

void RequestResults::AddError(int code) {
    std::lock_guard<std::mutex> lock(mutex_);
    PutError(CreateErrorJson(code, nullptr, Json::Value(), Json::Value()));
}

void RequestResults::AddError(int code, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    PutError(CreateErrorJson(code, &message, Json::Value(), Json::Value()));
}

// Formatting happens outside the lock; AddError takes it.
void RequestResults::AddErrorf(int code, const char* format, ...) {
    char text[kFormatBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    AddError(code, std::string(text));
}

// The hints go under initFailure.deviceHints, where ErrorIdentity looks for an ip and port.
void RequestResults::AddErrorByInitFailure(int code, const std::string& message,
                                           const Json::Value& hints) {
    Json::Value initFailure(Json::objectValue);
    initFailure["deviceHints"] = hints;
    std::lock_guard<std::mutex> lock(mutex_);
    PutError(CreateErrorJson(code, &message, initFailure, Json::Value()));
}

// The two lists are copied from the read log, as empty arrays when absent; the code is always the
// attribute-load failure, the first preferred failure.
void RequestResults::AddDevAttrLoadError(const Json::Value& readLog, const std::string& message,
                                         const Json::Value& hints) {
    Json::Value initFailure(Json::objectValue);
    initFailure["deviceHints"] = hints;
    initFailure["attributeLoadFailures"] = readLog.isMember("attributeLoadFailures")
                                               ? readLog["attributeLoadFailures"]
                                               : Json::Value(Json::arrayValue);
    initFailure["attributeLoadSuccesses"] = readLog.isMember("attributeLoadSuccesses")
                                                ? readLog["attributeLoadSuccesses"]
                                                : Json::Value(Json::arrayValue);
    std::lock_guard<std::mutex> lock(mutex_);
    PutError(CreateErrorJson(ZRNE_ATTR_LOAD_COMM_FAILURE, &message, initFailure, Json::Value()));
}

// The device JSON carries the user handle, so the error names the handle too.
void RequestResults::AddErrorWithDevice(int code, const std::string& message,
                                        const Connection& connection) {
    AddErrorWithDeviceJson(code, message, CreateDeviceJson(connection, true));
}

void RequestResults::AddErrorWithDeviceJson(int code, const std::string& message,
                                            const Json::Value& device) {
    std::lock_guard<std::mutex> lock(mutex_);
    PutError(CreateErrorJson(code, &message, Json::Value(), device));
}

// errorDaysSinceSuccess is written only when there are such days, each as an ISO date.
void RequestResults::AddSpecialAddress(const NetworkResponse& response, int kind) {
    Json::Value entry(Json::objectValue);
    entry["ip"] =
        DeviceUtilities::ConvertIPToPresentation(static_cast<uint32_t>(response.address.ip));
    entry["port"] = response.address.port;
    entry["type"] = GetSpecialAddressTypeString(kind);
    if (!response.errorDays.empty()) {
        Json::Value days(Json::arrayValue);
        for (const auto& day : response.errorDays)
            days.append(boost::gregorian::to_iso_extended_string(day));
        entry["errorDaysSinceSuccess"] = days;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    specialAddresses_.append(entry);
}

// Each call appends one array, so networkInterfaces_ ends up as an array of passes.
void RequestResults::AddNetworkInterfaces(const std::vector<NetworkInterface>& interfaces) {
    Json::Value pass(Json::arrayValue);
    for (const NetworkInterface& i : interfaces) {
        Json::Value entry(Json::objectValue);
        entry["broadcastIP"] =
            DeviceUtilities::ConvertIPToPresentation(static_cast<uint32_t>(i.broadcastIP));
        entry["name"] = i.name;
        pass.append(entry);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    networkInterfaces_.append(pass);
}

int RequestResults::GetNumConnections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(connections_.size());
}

int RequestResults::GetNumErrors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(errors_.size());
}

// An index out of range throws ZRNE_INVALID_INDEX as an int.
RequestResults::ConnectionPtr RequestResults::GetConnection(int index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || index >= static_cast<int>(connections_.size())) throw ZRNE_INVALID_INDEX;
    return connections_[static_cast<std::size_t>(index)];
}

std::vector<RequestResults::ConnectionPtr> RequestResults::GetConnections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

// USB connections are skipped, so only non-USB identifiers are compared with ip; the first match
// is returned, null when none.
RequestResults::ConnectionPtr RequestResults::GetConnectionMatch(int32_t ip) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const ConnectionPtr& c : connections_) {
        if (c->GetConnectionType() == ZRN_ConnectionType::USB) continue;
        if (c->GetIdentifier() == ip) return c;
    }
    return nullptr;
}

// Folds every recorded code into start; with no errors, start is returned unchanged.
int RequestResults::GetConnectionRequestError(int start) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int result = start;
    for (const Json::Value& error : errors_)
        result = GetMostOptimisticFailure(error["errorCode"].asInt(), result);
    return result;
}

Json::Value RequestResults::GetErrors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

Json::Value RequestResults::GetSpecialAddresses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return specialAddresses_;
}

std::string RequestResults::GetInfoString() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Json::Value root(Json::objectValue);
    root["exceptions"] = errors_;
    root["specificIPs"] = specialAddresses_;
    root["networkInterfaces"] = networkInterfaces_;
    Json::Value devices(Json::arrayValue);
    // Device entries include user handles.
    for (const ConnectionPtr& c : connections_) devices.append(CreateDeviceJson(*c, true));
    root["returnedDevices"] = devices;
    return StyledText(root);
}

Json::Value RequestResults::CreateNetworkDeviceHintsJson(const NetworkResponse& response,
                                                         ZRN_Protocol initProtocol) {
    Json::Value hints(Json::objectValue);
    hints["ip"] =
        DeviceUtilities::ConvertIPToPresentation(static_cast<uint32_t>(response.address.ip));
    hints["port"] = response.address.port;
    hints["knownDeviceType"] = response.deviceType;
    hints["initProtocol"] = DeviceUtilities::GetHumanString(initProtocol);
    hints["discovered"] = response.discovered;
    return hints;
}

// USB hints carry null ip and port, so they never give ErrorIdentity an address to match.
Json::Value RequestResults::CreateUSBDeviceHintsJson(ZRN_DeviceType type, ZRN_Protocol protocol) {
    Json::Value hints(Json::objectValue);
    hints["ip"] = Json::Value();
    hints["port"] = Json::Value();
    hints["knownDeviceType"] = type;
    hints["initProtocol"] = DeviceUtilities::GetHumanString(protocol);
    return hints;
}

// USB links get null ip and port; the others get the user-friendly identifier and the port.
Json::Value RequestResults::CreateDeviceJson(const Connection& connection, bool includeUserHandle) {
    const DevAttributes& attributes = connection.GetDevAttributes();
    Json::Value device(Json::objectValue);
    device["deviceType"] = attributes.GetDeviceType();
    device["zrnConnectionType"] = connection.GetAPIConnectionType();
    device["serialNumber"] = attributes.GetSerialNumber();
    device["name"] = attributes.GetName();
    device["firmware"] = TypeConverter::MakeFirmwareString(attributes.GetFirmware());
    device["usableMaxPacketBytes"] = attributes.GetUserMaxNumBytes();
    if (includeUserHandle) device["userHandle"] = connection.GetUserHandle();
    if (connection.GetConnectionType() == ZRN_ConnectionType::USB) {
        device["ip"] = Json::Value();
        device["port"] = Json::Value();
    } else {
        device["ip"] = connection.GetUserFriendlyIdentifier();
        device["port"] = connection.GetPort();
    }
    return device;
}

Json::Value RequestResults::CreateDeviceJson(const corvane::DeviceDescription& description) {
    using CT = ZRN_ConnectionType;
    // Both enums are cast straight from the description's numbers, with no range check here.
    const auto type = static_cast<CT>(description.zrn_connection_type());
    const auto protocol = static_cast<ZRN_Protocol>(description.protocol());
    Json::Value device(Json::objectValue);
    device["deviceType"] = description.device_type();
    try {
        device["zrnConnectionType"] = Connection::GetAPIConnectionType(type, protocol);
    } catch (int) {
        // Another process may send any number: one that names no link says nothing.
        device["zrnConnectionType"] = Json::Value();
    }
    device["serialNumber"] = description.serial_number();
    device["name"] = description.name();
    device["firmware"] = TypeConverter::MakeFirmwareString(description.firmware());
    device["usableMaxPacketBytes"] = description.usable_max_packet_bytes();
    device["userHandle"] = description.user_handle();
    // ip and port are kept only for the network types; every other type gets nulls.
    if (type == CT::NETWORK || type == CT::ETHERNET || type == CT::WIFI) {
        device["ip"] = description.ip();
        device["port"] = description.port();
    } else {
        device["ip"] = Json::Value();
        device["port"] = Json::Value();
    }
    return device;
}

void RequestResults::AddErrorWithDeviceDescription(int code, const std::string& message,
                                                   const corvane::DeviceDescription& device) {
    AddErrorWithDeviceJson(code, message, CreateDeviceJson(device));
}

std::string RequestResults::CreateDeviceClaimedExplanation(const std::string& processName,
                                                           uint32_t processId, int deviceType,
                                                           int32_t serialNumber,
                                                           const std::string& deviceName) {
    // Builds the explanation used when another process has claimed a USB device.
    return "process '" + processName + "' (pid " + std::to_string(processId) +
           ") has claimed USB connection to " +
           DeviceUtilities::GetHumanString(static_cast<ZRN_DeviceType>(deviceType)) +
           " with serial# " + std::to_string(serialNumber) + " named " + deviceName;
}

// A linear scan comparing the ip text and the port as an int.
bool RequestResults::SpecialAddressContainsAddress(const Json::Value& list, const std::string& ip,
                                                   int port) {
    for (const Json::Value& entry : list)
        if (entry["ip"].asString() == ip && entry["port"].asInt() == port) return true;
    return false;
}
