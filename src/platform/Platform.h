#pragma once
// The process root: every export reaches the library's state through the one Platform.
#include <cstdint>
#include <memory>
#include <string>

class DeviceFactory;

class Platform {
  public:
    virtual std::shared_ptr<DeviceFactory> GetDeviceFactory() = 0;
    // The same factory without touching its reference count (for the request path); valid
    // while the platform lives, which holds it.
    virtual DeviceFactory& GetDeviceFactoryReference() { return *GetDeviceFactory(); }
    // Library directory with a trailing slash: ZRN_LIBRARY_DIR when set at creation,
    // otherwise the installed default.
    virtual std::string GetZRNDirPath() = 0;
    virtual std::string GetErrorCodeFileName() = 0;
    virtual std::string GetModbusFileName() = 0;
    virtual std::string GetLogFileName() = 0;
    virtual std::string GetSpecificIPsFileName() = 0;
    virtual std::string GetDeepSearchIPsFileName() = 0;
    virtual std::string GetDefaultAutoIPsFileName() = 0;
    virtual std::string GetProcessName() = 0;
    virtual int GetPID() = 0;
    virtual ~Platform() = default;
    // Thread priority levels (ZRN_ThreadPriority): 0 highest real-time, 1 real-time, 2 the
    // default time-sharing policy; other values are logged and treated as 2. nativeThread
    // points at the thread's pthread_t (null: the calling thread). True when applied;
    // failures are logged only.
    virtual bool SetZRNThreadPriority(void* nativeThread, int priority) = 0;
    virtual bool SetThisThreadPriority(int priority) = 0;
    // Only log: the process priority is never changed and nothing is counted.
    virtual void IncrementProcessPriorityCount(int priority) = 0;
    virtual void DecrementProcessPriorityCount(int priority) = 0;
    virtual void SetSocketToBlocking(int fd) = 0;
    virtual void SetSocketToNonblocking(int fd) = 0;
    virtual bool IsConnectInProgress(int fd) = 0;
    // A new IPv4 datagram socket (close-on-exec); 1233 (logged) when the system refuses one.
    virtual int OpenUDPSocket() = 0;
    // IPv4 text by the host resolver's rules: one to four parts, each decimal, octal (leading
    // 0) or hexadecimal (0x), the last part filling the remaining bytes. True and *address
    // (first part in the most significant byte) when the text parses.
    virtual bool ParseIPv4(const char* text, uint32_t* address) = 0;

    // Closes a descriptor (negative: nothing); defined with the implementation.
    void CloseSocket(int fd);

    // The start-up configuration file lives beside the other library files.
    std::string GetStartupConfigsFileName() { return GetZRNDirPath() + "zrn_startup_configs.json"; }
};
