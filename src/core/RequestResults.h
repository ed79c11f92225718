#pragma once
// What one open, open-all or discovery request gathered: the connections found (never two
// equal ones), the errors met as JSON objects that name the device and the step that failed
// (at most one per device, the latest), the special addresses tried and the network
// interfaces used; and the JSON info text open-all hands back. Every operation holds the one
// mutex for its duration: search threads of one request share the object.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "base/DeviceCodes.h"
#include "core/NetworkRequest.h"

class Connection;
namespace corvane {
class DeviceDescription;
}

// Kinds of special address, as printed in reports and in the auto-IPs file.
enum ZRN_SpecialAddressType { SPECIFIC_IP = 0, DEEP_SEARCH_IP = 1, AUTO_IP = 2 };
std::string GetSpecialAddressTypeString(int kind);

class RequestResults {
  public:
    using ConnectionPtr = std::shared_ptr<Connection>;

    RequestResults() = default;
    RequestResults(const RequestResults&) = delete;
    RequestResults& operator=(const RequestResults&) = delete;

    // Appends unless an equal connection is already held; true when appended.
    bool AddConnection(const ConnectionPtr& connection);
    void RemoveConnection(const ConnectionPtr& connection);
    // Keeps at most `maximum` connections, dropping WiFi ones first (in order found), then
    // Ethernet, then USB. Returns the dropped ones.
    std::vector<ConnectionPtr> RemoveExcessConnections(int maximum);

    void AddError(int code);
    void AddError(int code, const std::string& message);
    // printf-style message, cut to 1039 characters.
    void AddErrorf(int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // A failed open of the device the hints describe.
    void AddErrorByInitFailure(int code, const std::string& message, const Json::Value& hints);
    // Attributes could not be loaded (1298): the read log's successes and failures go along.
    void AddDevAttrLoadError(const Json::Value& readLog, const std::string& message,
                             const Json::Value& hints);
    // A failure about an opened connection, named by its device object.
    void AddErrorWithDevice(int code, const std::string& message, const Connection& connection);
    void AddErrorWithDeviceJson(int code, const std::string& message, const Json::Value& device);
    // A failure about a device another process described (the holder of a busy USB device).
    void AddErrorWithDeviceDescription(int code, const std::string& message,
                                       const corvane::DeviceDescription& device);
    void AddSpecialAddress(const NetworkResponse& response, int kind);
    void AddNetworkInterfaces(const std::vector<NetworkInterface>& interfaces);

    int GetNumConnections() const;
    int GetNumErrors() const;
    ConnectionPtr GetConnection(int index) const;  // 1268 outside the list
    std::vector<ConnectionPtr> GetConnections() const;
    // The first network connection to that IPv4 address (network byte order), or null.
    ConnectionPtr GetConnectionMatch(int32_t ip) const;
    // Folds the most optimistic failure over every recorded code, starting from `start`.
    int GetConnectionRequestError(int start) const;
    // Styled JSON: {"exceptions", "specificIPs", "networkInterfaces", "returnedDevices"}.
    std::string GetInfoString() const;
    Json::Value GetErrors() const;
    Json::Value GetSpecialAddresses() const;

    // The failure that says most about why nothing was opened: 1298, then 1230, 1243, 1246,
    // 1249 when either code is one; else the running result when it is not 0, else `recorded`.
    static int GetMostOptimisticFailure(int recorded, int running);

    static Json::Value CreateErrorJson(int code, const std::string* message,
                                       const Json::Value& initFailure, const Json::Value& device);
    static Json::Value CreateNetworkDeviceHintsJson(const NetworkResponse& response,
                                                    ZRN_Protocol initProtocol);
    static Json::Value CreateUSBDeviceHintsJson(ZRN_DeviceType type, ZRN_Protocol protocol);
    static Json::Value CreateDeviceJson(const Connection& connection, bool includeUserHandle);
    // The same keys from another process's description, user handle included ("ip" as the
    // integer address for network links; values the library has no name for give null).
    static Json::Value CreateDeviceJson(const corvane::DeviceDescription& device);
    // "process 'NAME' (pid N) has claimed USB connection to K7 with serial# S named D".
    static std::string CreateDeviceClaimedExplanation(const std::string& processName,
                                                      uint32_t processId, int deviceType,
                                                      int32_t serialNumber,
                                                      const std::string& deviceName);
    static bool SpecialAddressContainsAddress(const Json::Value& list, const std::string& ip,
                                              int port);

  private:
    // Overwrites the recorded error about the same device, else appends (mutex held).
    void PutError(Json::Value error);

    mutable std::mutex mutex_;
    std::vector<ConnectionPtr> connections_;
    Json::Value errors_{Json::arrayValue};
    Json::Value specialAddresses_{Json::arrayValue};
    Json::Value networkInterfaces_{Json::arrayValue};
};
