/*
 * Remembers network device addresses across runs in a JSON file of auto IPs, each with its port,
 * its device type, the days on which opening it failed since its last success, and the device last
 * opened there. Open steps report what they saw, opened and failed to open through the Notify
 * calls, which only gather this in memory under notificationsMutex_. GetAutoIPs reads the file,
 * merges in the addresses seen, and adds those that match a request to its responses and to the
 * special addresses. SaveNetworkState reads the file again, applies the gathered notifications,
 * writes the file back and clears them. Both file passes hold fileMutex_ and a named mutex while
 * the file is read, and take notificationsMutex_ only after fileMutex_; Initialize loads the path
 * and enabled state from the library configuration when no path is set yet.
 */
#include "core/NetworkStateManager.h"

#include <cstdio>
#include <fstream>
#include <new>
#include <sstream>

#include <json/json.h>
#include <boost/date_time/gregorian/gregorian.hpp>

#include "CorvaneM.h"
#include "base/DeviceUtilities.h"
#include "core/BroadcastDiscovery.h"
#include "core/DeviceFactory.h"
#include "core/RequestResults.h"
#include "platform/PlatformFactory.h"
#include "rpc/NamedMutexGuard.h"
#include "services/LibraryConfigurations.h"

namespace {

// The only ports a remembered address can have: WiFi or TCP (502) and Ethernet discovery.
bool IsRememberedPort(int port) {
    // ParseEntry rejects every other port and AddIPNotifications leaves other ports out, so every
    // address that is written can be read back.
    return port == ZRN_DEFAULT_TCP_PORT || port == ZRN_ETHERNET_UDP_PORT;
}

// Tab-indented JSON text, used both for the file that is written and for values shown in error
// texts.
std::string StyledText(const Json::Value& value) {
    Json::StreamWriterBuilder styled;
    styled["indentation"] = "\t";
    return Json::writeString(styled, value);
}

// Records a failure of the auto-IPs handling under `message`, in the form its kind asks for.
void RecordFailure(RequestResults* results, const char* message, const std::string& path) {
    // Must be called only from inside a catch handler: the bare rethrow raises the exception being
    // handled, and with none active the program ends through std::terminate. Only the
    // AutoIPsFailure form carries its own text and the file path; the other forms keep only the
    // caller's message.
    try {
        throw;
    } catch (const AutoIPsFailure& failure) {
        results->AddErrorf(failure.code, "%s: %s. File: %s", message, failure.text.c_str(),
                           path.c_str());
    } catch (int code) {
        results->AddError(code, message);
    } catch (const std::bad_alloc&) {
        results->AddError(ZRNE_MEMORY_ALLOCATION_FAILURE, message);
    } catch (...) {
        results->AddError(ZRNE_UNKNOWN_ERROR, message);
    }
}

// The manager owned by the platform's device factory. The configuration callbacks reach it this
// way instead of capturing a pointer, so they hold no reference to the manager that registered
// them.
NetworkStateManager& FactoryStateManager() {
    return PlatformFactory::GetPlatformReference()
        .GetDeviceFactoryReference()
        .GetNetworkStateManager();
}

// Reads a day text as year-month-day: three groups of digits (year up to 4, month and day up to
// 2) separated by '-', '/' or '.', as the file writes them ("2024-03-09"). Parsed here rather
// than by the date library's text reader, whose digit conversion overflows a signed int when a
// byte that is no digit stands before five digits. False for anything else or a day that does
// not exist.
bool ParseDay(const std::string& text, boost::gregorian::date* out) {
    // Example: "2024-03-09" gives parts 2024, 3 and 9. "2024/3.9" is accepted too, because the
    // separators may differ and a group may be shorter than its limit.
    int parts[3] = {0, 0, 0};
    static constexpr std::size_t kMaxDigits[3] = {4, 2, 2};
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (at >= text.size() || (text[at] != '-' && text[at] != '/' && text[at] != '.'))
                return false;
            ++at;
        }
        const std::size_t begin = at;
        // The digit limit ends a group early instead of failing it. In "12345-01-01" the year
        // reads 1234, and the separator check then meets '5' and fails. No sign or space is
        // accepted anywhere.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' &&
               at - begin < kMaxDigits[i])
            parts[i] = parts[i] * 10 + (text[at++] - '0');
        // An empty group, as in "2024--09", fails.
        if (at == begin) return false;
    }
    // Any trailing text, such as a time after the day, fails the whole day.
    if (at != text.size()) return false;
    // The casts lose no digits, because each part is at most 9999, 99 or 99.
    try {
        *out = boost::gregorian::date(static_cast<unsigned short>(parts[0]),
                                      static_cast<unsigned short>(parts[1]),
                                      static_cast<unsigned short>(parts[2]));
    } catch (const std::exception&) {
        // Year outside 1400..9999, month outside 1..12, or no such day in that month.
        return false;
    }
    return true;
}

// One entry of the file; throws a code (with a text as AutoIPsFailure) for a bad one.
NetworkResponse ParseEntry(const Json::Value& element) {
    // isObject is tested first, so the keyed lookups run only on an object. A key that is absent
    // reads as null and makes the entry incomplete.
    const bool complete = element.isObject() && !element["ip"].isNull() &&
                          !element["port"].isNull() && !element["deviceType"].isNull();
    if (!complete)
        throw AutoIPsFailure{ZRNE_AUTO_IPS_FILE_INVALID,
                             "json IP did not have an expected param (ip or port or deviceType): " +
                                 StyledText(element)};
    const Json::Value& type = element["deviceType"];
    // The device type is checked before the port and the ip, so an entry that is bad in several
    // ways reports its device type. ZRN_NULL_DEV_TYPE is accepted as well as the API device types.
    if (!type.isInt() ||
        (!DeviceUtilities::IsAPIDeviceType(type.asInt()) && type.asInt() != ZRN_NULL_DEV_TYPE))
        throw ZRNE_INVALID_DEVICE_TYPE;
    const Json::Value& port = element["port"];
    if (!port.isInt() || !IsRememberedPort(port.asInt())) {
        // A port that is not an integer is shown as -1 in the text.
        const int shown = port.isInt() ? port.asInt() : -1;
        throw AutoIPsFailure{ZRNE_AUTO_IPS_FILE_INVALID,
                             "Invalid / unrecognized port: " + std::to_string(shown)};
    }
    if (!element["ip"].isString()) throw ZRNE_UNPARSABLE_IDENTIFIER;
    NetworkResponse entry;
    // The file holds the ip as presentation text. JsonifyAutoIPs writes it back with the reverse
    // conversion.
    entry.address.ip =
        static_cast<int32_t>(DeviceUtilities::ConvertPresentationToIP(element["ip"].asString()));
    entry.address.port = port.asInt();
    entry.deviceType = static_cast<ZRN_DeviceType>(type.asInt());
    // An absent or non-array list leaves the entry with no error days, and a single bad day
    // rejects the whole entry. Because errorDays is a set, repeated days collapse to one and are
    // kept in ascending order.
    const Json::Value& days = element["errorDaysSinceSuccess"];
    if (days.isArray()) {
        for (const Json::Value& day : days) {
            if (!day.isString())
                throw AutoIPsFailure{ZRNE_AUTO_IPS_FILE_INVALID, "Out of range error"};
            boost::gregorian::date parsed;
            if (!ParseDay(day.asString(), &parsed))
                throw AutoIPsFailure{ZRNE_AUTO_IPS_FILE_INVALID, "Out of range error"};
            entry.errorDays.insert(parsed);
        }
    }
    // Anything other than an object leaves lastKnownDevice null, which ProcessNotifications treats
    // as no known device.
    if (element["lastKnownDevice"].isObject()) entry.lastKnownDevice = element["lastKnownDevice"];
    // Entries read from the file count as not discovered, so open failures for them are not
    // recorded in the results.
    entry.discovered = false;
    return entry;
}

// False for a non-object, or when TryResolveConnectionType reports no type; *type has meaning only
// when the result is true.
bool ResolvesTo(const Json::Value& device, ZRN_ConnectionType* type) {
    if (!device.isObject()) return false;
    bool ok = false;
    DeviceUtilities::TryResolveConnectionType(device["zrnConnectionType"], &ok, type);
    return ok;
}

// Whether the device last known at `entry` was opened since the last save at another address.
bool OpenedElsewhere(const NetworkResponse& entry, const NetworkNotifications& notifications) {
    // An entry can qualify only when its last known device has a resolvable connection type and a
    // serial number. A notified device matches when it has the same connection type and an equal,
    // non-null serial.
    ZRN_ConnectionType wanted;
    if (!ResolvesTo(entry.lastKnownDevice, &wanted)) return false;
    const Json::Value& serial = entry.lastKnownDevice["serialNumber"];
    if (serial.isNull()) return false;
    for (const auto& [address, device] : notifications.lastKnownDevices) {
        // At its own address a success clears the days instead (below).
        if (address == entry.address) continue;
        ZRN_ConnectionType type;
        if (device.empty() || !ResolvesTo(device, &type) || type != wanted) continue;
        if (!device["serialNumber"].isNull() && device["serialNumber"] == serial) return true;
    }
    return false;
}

}  // namespace

// today_ is a callable so that SetTodayForTesting can replace it; by default it gives the local
// calendar day.
NetworkStateManager::NetworkStateManager()
    : today_([] { return boost::gregorian::day_clock::local_day(); }) {}

void NetworkStateManager::Initialize() {
    auto configurations = LibraryConfigurations::GetInstance();
    {
        // initialized_ is tested and set under fileMutex_, so concurrent first calls register the
        // callbacks only once.
        std::lock_guard<std::mutex> lock(fileMutex_);
        const bool first = !initialized_;
        initialized_ = true;
        if (first) {
            // Later writes reach the factory's manager (this one, for the factory's own).
            configurations->RegisterCallback(
                ZRN_AUTO_IPS_FILE,
                LibraryConfigurations::StringCallback([](const std::string& path) {
                    if (!PlatformFactory::IsDestructed()) FactoryStateManager().SetFile(path);
                }));
            configurations->RegisterCallback(ZRN_AUTO_IPS,
                                             LibraryConfigurations::BoolCallback([](bool enabled) {
                                                 if (!PlatformFactory::IsDestructed())
                                                     FactoryStateManager().SetEnabledState(enabled);
                                             }));
        }
    }
    // These calls come after the lock is released because SetFile takes fileMutex_ itself.
    // std::mutex is not recursive, so calling SetFile inside the block would deadlock.
    SetFile(configurations->GetAutoIPsFile());
    SetEnabledState(configurations->GetBool(ZRN_AUTO_IPS));
}

void NetworkStateManager::SetFile(const std::string& path) {
    std::string resolved = path;
    // An empty path or "default" selects the platform's default file name. The platform is asked
    // before fileMutex_ is taken.
    if (resolved.empty() || resolved == "default")
        resolved = PlatformFactory::GetPlatform()->GetDefaultAutoIPsFileName();
    std::lock_guard<std::mutex> lock(fileMutex_);
    file_ = resolved;
}

std::string NetworkStateManager::GetFile() {
    std::lock_guard<std::mutex> lock(fileMutex_);
    return file_;
}

void NetworkStateManager::SetEnabledState(bool enabled) {
    std::lock_guard<std::mutex> lock(enabledMutex_);
    enabled_ = enabled;
}

bool NetworkStateManager::IsEnabled() {
    return Enabled();
}

bool NetworkStateManager::Enabled() {
    std::lock_guard<std::mutex> lock(enabledMutex_);
    return enabled_;
}

void NetworkStateManager::SetTodayForTesting(std::function<boost::gregorian::date()> today) {
    // This runs under notificationsMutex_ because SaveNetworkState calls today_ while holding that
    // mutex.
    std::lock_guard<std::mutex> lock(notificationsMutex_);
    today_ = std::move(today);
}

void NetworkStateManager::NotifyOfNetworkResponses(const std::vector<NetworkResponse>& responses) {
    // Does nothing when disabled. The first response seen for each address is kept; a later one
    // with the same address, from this call or an earlier one, is dropped even if its other fields
    // differ.
    if (!Enabled()) return;
    std::lock_guard<std::mutex> lock(notificationsMutex_);
    for (const NetworkResponse& response : responses) {
        bool seen = false;
        for (const NetworkResponse& known : notifications_.seenResponses)
            seen = seen || known.address == response.address;
        if (!seen) notifications_.seenResponses.push_back(response);
    }
}

void NetworkStateManager::NotifyOfNetworkResponse(const NetworkResponse& response) {
    std::lock_guard<std::mutex> lock(notificationsMutex_);
    // Records the response whether or not the manager is enabled, unless one with its address is
    // already recorded.
    for (const NetworkResponse& known : notifications_.seenResponses)
        if (known.address == response.address) return;
    notifications_.seenResponses.push_back(response);
}

void NetworkStateManager::NotifyOfSuccess(const NetworkAddress& address,
                                          const std::shared_ptr<Connection>& connection) {
    if (!Enabled()) return;
    // connection is dereferenced, so it must be non-null. The device JSON is built before
    // notificationsMutex_ is taken. A later success at the same address replaces the device kept
    // for it.
    Json::Value device = RequestResults::CreateDeviceJson(*connection, false);
    std::lock_guard<std::mutex> lock(notificationsMutex_);
    notifications_.succeededAddresses.insert(address);
    notifications_.lastKnownDevices[address] = std::move(device);
}

void NetworkStateManager::NotifyOfFailure(const NetworkAddress& address) {
    if (!Enabled()) return;
    std::lock_guard<std::mutex> lock(notificationsMutex_);
    // If an address both fails and succeeds before a save, it ends with no error days, because
    // ProcessNotifications clears the days after adding today's.
    notifications_.failedAddresses.insert(address);
}

Json::Value NetworkStateManager::ParseFile(const std::string& path) {
    std::string content;
    // fclose runs when file leaves scope, on every exit, including the throws below.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "r"),
                                                         &std::fclose);
    if (file) {
        char chunk[4096];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) content.append(chunk, n);
    }
    // A directory opens but does not read.
    if (!file || std::ferror(file.get()))
        throw AutoIPsFailure{ZRNE_AUTO_IPS_FILE_NOT_FOUND, "File open failure"};
    // An empty file reaches the reader and fails here as invalid, not as not found.
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    try {
        if (!reader->parse(content.data(), content.data() + content.size(), &root, &errors))
            throw AutoIPsFailure{ZRNE_AUTO_IPS_FILE_INVALID, errors};
    } catch (const Json::Exception& e) {
        // Nesting deeper than the reader's stack limit.
        throw AutoIPsFailure{ZRNE_AUTO_IPS_FILE_INVALID, e.what()};
    }
    return root;
}

void NetworkStateManager::ParseJsonAutoIPs(const Json::Value& root,
                                           std::vector<NetworkResponse>* list,
                                           RequestResults* results) {
    // The list is cleared first, so remembered_ holds only what this root gives: a root without
    // entries leaves it empty, not as it was before.
    list->clear();
    // A root that is no object, or an "autoIPs" that is no array, has no entries either.
    static constexpr char kKey[] = "autoIPs";
    // Looking the key up through find adds no member, and the lookup happens only once root is
    // known to be an object.
    const Json::Value* entries =
        root.isObject() ? root.find(kKey, kKey + sizeof kKey - 1) : nullptr;
    if (!entries || !entries->isArray()) {
        results->AddErrorf(ZRNE_AUTO_IPS_FILE_INVALID, "root[\"autoIPs\"] was null. root was: %s",
                           StyledText(root).c_str());
        return;
    }
    // Each bad entry is skipped with its own error, and the good entries are kept. Only
    // AutoIPsFailure and int codes are caught here; any other exception leaves the loop with the
    // entries parsed so far in list and reaches the caller.
    for (const Json::Value& element : *entries) {
        try {
            list->push_back(ParseEntry(element));
        } catch (const AutoIPsFailure& failure) {
            results->AddError(failure.code, failure.text);
        } catch (int code) {
            results->AddError(code, "Error while parsing auto IPs");
        }
    }
}

Json::Value NetworkStateManager::JsonifyAutoIPs(const std::vector<NetworkResponse>& list) {
    static const char* const kDeviceKeys[] = {"zrnConnectionType", "serialNumber", "name",
                                              "firmware", "usableMaxPacketBytes"};
    Json::Value array(Json::arrayValue);
    for (const NetworkResponse& entry : list) {
        Json::Value item(Json::objectValue);
        item["ip"] =
            DeviceUtilities::ConvertIPToPresentation(static_cast<uint32_t>(entry.address.ip));
        item["port"] = entry.address.port;
        item["deviceType"] = static_cast<int>(entry.deviceType);
        Json::Value days(Json::arrayValue);
        // Days are written as ISO extended text, such as "2024-03-09", which is the form ParseDay
        // reads. The set writes them in ascending order.
        for (const auto& day : entry.errorDays)
            days.append(boost::gregorian::to_iso_extended_string(day));
        item["errorDaysSinceSuccess"] = days;
        // Only the five listed keys are written, and a listed key missing from the device is
        // written as null. An empty or non-object device writes no lastKnownDevice at all.
        if (entry.lastKnownDevice.isObject() && !entry.lastKnownDevice.empty()) {
            Json::Value device(Json::objectValue);
            for (const char* key : kDeviceKeys) device[key] = entry.lastKnownDevice[key];
            item["lastKnownDevice"] = device;
        }
        array.append(item);
    }
    return array;
}

void NetworkStateManager::AddIPNotifications(const NetworkNotifications& notifications,
                                             std::vector<NetworkResponse>* list) {
    // Appends each seen address that is not yet in the list, with the fields it was seen with. An
    // address already in the list keeps the list's entry, including its error days.
    for (const NetworkResponse& seen : notifications.seenResponses) {
        // The file holds only the ports it can read back.
        if (!IsRememberedPort(seen.address.port)) continue;
        bool known = false;
        for (const NetworkResponse& entry : *list) known = known || entry.address == seen.address;
        if (!known) list->push_back(seen);
    }
}

void NetworkStateManager::ProcessNotifications(const NetworkNotifications& notifications,
                                               std::vector<NetworkResponse>* list,
                                               boost::gregorian::date today) {
    // Each entry goes through these steps in order. An entry with error days whose device was
    // since opened at another address is dropped. A failure adds today. A success clears the days,
    // so it wins over a failure at the same address, and takes the notified device when one is
    // kept. Last, an entry with kMaxErrorDays days or more is dropped. Example: days {7th, 8th}
    // plus a failure on the 9th give three days, and two failures on one day add only one.
    std::vector<NetworkResponse> kept;
    for (NetworkResponse& entry : *list) {
        if (!entry.errorDays.empty() && !entry.lastKnownDevice.isNull() &&
            OpenedElsewhere(entry, notifications))
            continue;
        if (notifications.failedAddresses.count(entry.address)) entry.errorDays.insert(today);
        if (notifications.succeededAddresses.count(entry.address)) {
            entry.errorDays.clear();
            auto device = notifications.lastKnownDevices.find(entry.address);
            if (device != notifications.lastKnownDevices.end())
                entry.lastKnownDevice = device->second;
        }
        if (entry.errorDays.size() >= kMaxErrorDays) continue;
        // Entries are moved out, and the list is then replaced by the survivors.
        kept.push_back(std::move(entry));
    }
    *list = std::move(kept);
}

void NetworkStateManager::GetAutoIPs(const NetworkRequest& request,
                                     std::vector<NetworkResponse>* responses,
                                     RequestResults* results) {
    std::string path;
    try {
        // When no file path is set yet, Initialize loads the path and enabled state from the
        // configuration, and the enabled state is checked again.
        if (!Enabled()) return;
        if (GetFile().empty()) {
            Initialize();
            if (!Enabled()) return;
        }
        Json::Value root;
        bool read = false;
        {
            // fileMutex_ and the named mutex are held only while the file is read. Both are
            // released at the end of this block, before notificationsMutex_ is taken.
            std::lock_guard<std::mutex> fileLock(fileMutex_);
            path = file_;
            NamedMutexGuard guard(kNamedMutexName, kNamedMutexTimeoutMs);
            try {
                root = ParseFile(path);
                read = true;
            } catch (...) {
                RecordFailure(results, "Error while loading state from file to retrieve auto IPs",
                              path);
            }
        }
        std::lock_guard<std::mutex> lock(notificationsMutex_);
        // ParseJsonAutoIPs replaces remembered_ with the file's entries. AddIPNotifications then
        // adds the addresses seen since, so remembered_ keeps them even before a save.
        if (read) ParseJsonAutoIPs(root, &remembered_, results);
        AddIPNotifications(notifications_, &remembered_);
        for (const NetworkResponse& entry : remembered_) {
            // Only entries that match the request are offered. An entry whose address is already
            // in responses is not added again, but it still becomes a special address unless one
            // with its IP text and port exists.
            if (!BroadcastDiscovery::ResponseMatchesRequest(request, entry)) continue;
            bool listed = false;
            for (const NetworkResponse& response : *responses)
                listed = listed || response.address == entry.address;
            if (!listed) responses->push_back(entry);
            const std::string ip =
                DeviceUtilities::ConvertIPToPresentation(static_cast<uint32_t>(entry.address.ip));
            if (!RequestResults::SpecialAddressContainsAddress(results->GetSpecialAddresses(), ip,
                                                               entry.address.port))
                results->AddSpecialAddress(entry, AUTO_IP);
        }
    } catch (...) {
        // path is still empty when the failure came before the file was chosen.
        RecordFailure(results, "Error while getting auto IPs", path);
    }
}

void NetworkStateManager::SaveNetworkState(RequestResults* results) {
    std::string path;
    try {
        // The same lazy initialisation as in GetAutoIPs.
        if (!Enabled()) return;
        if (GetFile().empty()) {
            Initialize();
            if (!Enabled()) return;
        }
        // fileMutex_ and the named mutex are held across the whole read, merge and write, so
        // another save or read that takes them cannot come between the read and the write.
        std::lock_guard<std::mutex> fileLock(fileMutex_);
        path = file_;
        NamedMutexGuard guard(kNamedMutexName, kNamedMutexTimeoutMs);
        Json::Value root;
        bool read = false;
        try {
            root = ParseFile(path);
            read = true;
        } catch (...) {
            RecordFailure(results, "Error while loading state in preparation to save auto IPs file",
                          path);
        }
        std::lock_guard<std::mutex> lock(notificationsMutex_);
        if (read) {
            try {
                // Catches whatever ParseJsonAutoIPs lets through beyond its own per-entry errors.
                ParseJsonAutoIPs(root, &remembered_, results);
            } catch (...) {
                RecordFailure(results, "Error while parsing auto IP information", path);
            }
        }
        AddIPNotifications(notifications_, &remembered_);
        // AddIPNotifications runs first, so that addresses seen only in memory also receive
        // today's failure or success.
        ProcessNotifications(notifications_, &remembered_, today_());
        try {
            Json::Value out(Json::objectValue);
            out["autoIPs"] = JsonifyAutoIPs(remembered_);
            // trunc empties the file before the new text is written. The stream state is checked
            // after opening and again after closing, so a failed write or flush is reported as
            // well.
            std::ofstream file(path, std::ios::out | std::ios::trunc);
            if (!file) throw AutoIPsFailure{ZRNE_AUTO_IPS_FILE_NOT_FOUND, "File open failure"};
            file << StyledText(out) << '\n';
            file.close();
            if (!file) throw AutoIPsFailure{ZRNE_AUTO_IPS_FILE_NOT_FOUND, "File open failure"};
            // Notifications are cleared only after a successful write; their effect now lives in
            // remembered_ and in the file.
            notifications_ = NetworkNotifications{};
        } catch (...) {
            // The notifications stay for the next save.
            RecordFailure(results, "Error while saving auto IP information to file", path);
        }
    } catch (...) {
        RecordFailure(results, "Error while updating auto IPs", path);
    }
}
