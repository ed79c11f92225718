#pragma once
// Holds one reference to each library singleton and releases them in a fixed order when the
// library is unloaded (the destructor of the one static instance).
#include <memory>
#include <mutex>

class DeviceFactory;
class ErrorInterpreter;
class LibraryConfigurations;
class Logger;
class ModbusInterpreter;
class Platform;
class InfoHandleManager;

class SingletonDestroyerManager {
  public:
    // Each singleton registers itself once, when it is created; 1221 after teardown began.
    static void SetDoomed(std::shared_ptr<DeviceFactory> p);
    static void SetDoomed(std::shared_ptr<ErrorInterpreter> p);
    static void SetDoomed(std::shared_ptr<LibraryConfigurations> p);
    static void SetDoomed(std::shared_ptr<Logger> p);
    static void SetDoomed(std::shared_ptr<ModbusInterpreter> p);
    static void SetDoomed(std::shared_ptr<Platform> p);
    static void SetDoomed(std::shared_ptr<InfoHandleManager> p);

    // Runs the teardown now (used by the destructor; callable once).
    static void Teardown();

    // Hook through which the teardown shuts the device factory down without this file
    // depending on the factory's definition; installed by the factory when it is created.
    using ShutdownHook = void (*)(const std::shared_ptr<DeviceFactory>&);
    static void SetFactoryShutdownHook(ShutdownHook hook);

    ~SingletonDestroyerManager();

  private:
    SingletonDestroyerManager() = default;
    static SingletonDestroyerManager& Instance();
    void ThrowIfDestroyed();

    std::mutex mutex_;
    bool destroyed_ = false;
    ShutdownHook shutdownHook_ = nullptr;
    std::shared_ptr<DeviceFactory> deviceFactory_;
    std::shared_ptr<ErrorInterpreter> errorInterpreter_;
    std::shared_ptr<LibraryConfigurations> libraryConfigurations_;
    std::shared_ptr<Logger> logger_;
    std::shared_ptr<ModbusInterpreter> modbusInterpreter_;
    std::shared_ptr<Platform> platform_;
    std::shared_ptr<InfoHandleManager> infoHandleManager_;
};
