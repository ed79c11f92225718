#include "lifecycle/SingletonDestroyerManager.h"

#include "CorvaneM.h"
#include "lifecycle/LibraryLifetime.h"

SingletonDestroyerManager& SingletonDestroyerManager::Instance() {
    static SingletonDestroyerManager instance;
    return instance;
}

namespace {
// Creates the instance while the library is loaded, so that its destructor (the teardown)
// runs at unload after every function-local static created later.
struct EarlyConstruction {
    EarlyConstruction() { SingletonDestroyerManager::SetFactoryShutdownHook(nullptr); }
} earlyConstruction;
}  // namespace

void SingletonDestroyerManager::ThrowIfDestroyed() {
    if (destroyed_) throw ZRNE_UNKNOWN_ERROR;
}

#define ZRN_DEFINE_SET_DOOMED(Type, member)                              \
    void SingletonDestroyerManager::SetDoomed(std::shared_ptr<Type> p) { \
        auto& self = Instance();                                         \
        std::lock_guard<std::mutex> lock(self.mutex_);                   \
        self.ThrowIfDestroyed();                                         \
        self.member = std::move(p);                                      \
    }

ZRN_DEFINE_SET_DOOMED(DeviceFactory, deviceFactory_)
ZRN_DEFINE_SET_DOOMED(ErrorInterpreter, errorInterpreter_)
ZRN_DEFINE_SET_DOOMED(LibraryConfigurations, libraryConfigurations_)
ZRN_DEFINE_SET_DOOMED(Logger, logger_)
ZRN_DEFINE_SET_DOOMED(ModbusInterpreter, modbusInterpreter_)
ZRN_DEFINE_SET_DOOMED(Platform, platform_)
ZRN_DEFINE_SET_DOOMED(InfoHandleManager, infoHandleManager_)
#undef ZRN_DEFINE_SET_DOOMED

void SingletonDestroyerManager::SetFactoryShutdownHook(ShutdownHook hook) {
    auto& self = Instance();
    std::lock_guard<std::mutex> lock(self.mutex_);
    self.shutdownHook_ = hook;
}

void SingletonDestroyerManager::Teardown() {
    auto& self = Instance();
    std::shared_ptr<DeviceFactory> factory;
    ShutdownHook hook;
    {
        std::lock_guard<std::mutex> lock(self.mutex_);
        if (self.destroyed_) return;
        self.destroyed_ = true;
        factory = self.deviceFactory_;
        hook = self.shutdownHook_;
    }
    // The shutdown closes devices and joins threads; it must not hold our mutex, since those
    // threads may still create singletons (and be refused).
    if (factory && hook) {
        try {
            hook(factory);
        } catch (...) {
        }
    }
    factory.reset();
    LibraryLifetime::IndicateDestruction();

    // Release order: platform, factory, register constants, error constants, log,
    // configuration, info handles. Each reset happens outside the lock because a destructor
    // may log.
    std::shared_ptr<void> held[7];
    {
        std::lock_guard<std::mutex> lock(self.mutex_);
        held[0] = std::move(self.platform_);
        held[1] = std::move(self.deviceFactory_);
        held[2] = std::move(self.modbusInterpreter_);
        held[3] = std::move(self.errorInterpreter_);
        held[4] = std::move(self.logger_);
        held[5] = std::move(self.libraryConfigurations_);
        held[6] = std::move(self.infoHandleManager_);
    }
    for (auto& h : held) h.reset();
}

SingletonDestroyerManager::~SingletonDestroyerManager() {
    try {
        Teardown();
    } catch (...) {
    }
}
