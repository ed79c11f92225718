#pragma once

#include "lifecycle/LazySingleton.h"
#include "nix/ZRUSB.h"
#include "platform/Platform.h"

// The POSIX platform: library-directory paths, thread priorities and socket modes.
class NixPlatform : public Platform {
  public:
    NixPlatform();
    ~NixPlatform() override;

    std::shared_ptr<DeviceFactory> GetDeviceFactory() override;
    DeviceFactory& GetDeviceFactoryReference() override;
    std::string GetZRNDirPath() override { return dirPath_; }
    std::string GetErrorCodeFileName() override { return dirPath_ + "zrn_constants.json"; }
    std::string GetModbusFileName() override { return dirPath_ + "zrn_constants.json"; }
    std::string GetLogFileName() override { return dirPath_ + "zrn.log"; }
    std::string GetSpecificIPsFileName() override { return dirPath_ + "zrn_specific_ips.config"; }
    std::string GetDeepSearchIPsFileName() override { return dirPath_ + "zrn_deep_search.config"; }
    std::string GetDefaultAutoIPsFileName() override { return dirPath_ + "zrn_auto_ips.json"; }
    std::string GetProcessName() override;
    int GetPID() override;
    bool SetZRNThreadPriority(void* nativeThread, int priority) override;
    bool SetThisThreadPriority(int priority) override;
    void IncrementProcessPriorityCount(int priority) override;
    void DecrementProcessPriorityCount(int priority) override;
    void SetSocketToBlocking(int fd) override;
    void SetSocketToNonblocking(int fd) override;
    bool IsConnectInProgress(int fd) override;
    int OpenUDPSocket() override;
    bool ParseIPv4(const char* text, uint32_t* address) override;

    // The library directory chosen at creation: ZRN_LIBRARY_DIR when set and not empty,
    // otherwise the installed default; always ends with '/'.
    static std::string ResolveLibraryDirectory();

  private:
    std::string dirPath_;
    // The process's USB state, handed to the USB layer for the platform's lifetime.
    LibUsbState usbState_;
    // The process's device factory, made by the first export that needs it.
    LazySingleton<DeviceFactory, SingletonRetention::Kept> factory_;
};
