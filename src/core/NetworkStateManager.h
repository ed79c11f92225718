#pragma once
// What the network searches remember between runs, kept in the auto-IPs file: the addresses
// at which devices answered or were opened, the device last opened at each, and the local
// calendar days on which opening them failed since they last succeeded. The open sequence
// tells it of every network response, success and failure; the discovery pass asks it for the
// remembered addresses; the end of every network search saves the file, merged with what
// other processes wrote (the file is read again before every use, under the interprocess
// named mutex "zrn_auto_ips_named_mutex").
// Lock order: file lock, then the named mutex, then the notifications lock; the enabled lock
// is only held to read or write the flag.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>
#include <boost/date_time/gregorian/gregorian_types.hpp>

#include "core/NetworkRequest.h"

class Connection;
class RequestResults;

// What this process learnt since its last successful save.
struct NetworkNotifications {
    std::vector<NetworkResponse> seenResponses;  // no two with the same address
    std::set<NetworkAddress> failedAddresses;
    std::set<NetworkAddress> succeededAddresses;
    std::map<NetworkAddress, Json::Value> lastKnownDevices;  // device objects, no user handle
};

// A failure of the auto-IPs file that carries a text besides its code.
struct AutoIPsFailure {
    int code;
    std::string text;
};

class NetworkStateManager {
  public:
    static constexpr const char* kNamedMutexName = "zrn_auto_ips_named_mutex";
    static constexpr int kNamedMutexTimeoutMs = 1000;
    // An entry with this many error days is dropped.
    static constexpr std::size_t kMaxErrorDays = 11;

    NetworkStateManager();
    NetworkStateManager(const NetworkStateManager&) = delete;
    NetworkStateManager& operator=(const NetworkStateManager&) = delete;
    virtual ~NetworkStateManager() = default;

    // Reads "ZRN_AUTO_IPS_FILE" and "ZRN_AUTO_IPS" and follows later writes of both.
    void Initialize();
    // "" or "default": the platform's default file.
    void SetFile(const std::string& path);
    std::string GetFile();
    void SetEnabledState(bool enabled);
    bool IsEnabled();

    // After each discovery pass: the responses seen.
    virtual void NotifyOfNetworkResponses(const std::vector<NetworkResponse>& responses);
    // After an open that succeeded on the response's own port, with the device type now known;
    // kept whatever the enabled flag.
    virtual void NotifyOfNetworkResponse(const NetworkResponse& response);
    virtual void NotifyOfSuccess(const NetworkAddress& address,
                                 const std::shared_ptr<Connection>& connection);
    virtual void NotifyOfFailure(const NetworkAddress& address);
    // At the start of each discovery pass: the remembered addresses that match the request
    // join `responses` and the results' special addresses. Failures are recorded, never thrown.
    virtual void GetAutoIPs(const NetworkRequest& request, std::vector<NetworkResponse>* responses,
                            RequestResults* results);
    // At the end of every network search: merges the notifications into the file.
    virtual void SaveNetworkState(RequestResults* results);

    // For tests: the local calendar day the expiry of error days counts (default: today).
    void SetTodayForTesting(std::function<boost::gregorian::date()> today);

    // The file as JSON: 1316 "File open failure" when it cannot be read, 1317 with the
    // reader's messages when it is not JSON (thrown as AutoIPsFailure).
    static Json::Value ParseFile(const std::string& path);
    // The entries of a file's root; bad entries are skipped and recorded.
    static void ParseJsonAutoIPs(const Json::Value& root, std::vector<NetworkResponse>* list,
                                 RequestResults* results);
    static Json::Value JsonifyAutoIPs(const std::vector<NetworkResponse>& list);
    // Applies the failures and successes to the list: days added, cleared, expired entries and
    // entries whose device turned up elsewhere removed.
    static void ProcessNotifications(const NetworkNotifications& notifications,
                                     std::vector<NetworkResponse>* list,
                                     boost::gregorian::date today);
    // Appends each seen response whose address the list does not hold.
    static void AddIPNotifications(const NetworkNotifications& notifications,
                                   std::vector<NetworkResponse>* list);

  private:
    bool Enabled();
    void ReadRememberedList(const std::string& path, RequestResults* results,
                            const char* loadMessage, const char* parseMessage);

    std::mutex fileMutex_;
    std::string file_;
    std::mutex enabledMutex_;
    bool enabled_ = true;
    bool initialized_ = false;  // under fileMutex_
    std::mutex notificationsMutex_;
    std::vector<NetworkResponse> remembered_;
    NetworkNotifications notifications_;
    std::function<boost::gregorian::date()> today_;
};
