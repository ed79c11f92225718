/*
 * Sets up the POSIX search steps and ties the process's signal handling to this factory. The
 * signal thread calls AsyncHandleSignal, which closes every device, logs, and waits for the log
 * before resending the signal.
 */
#include "nix/NixDeviceFactory.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "CorvaneM.h"
#include "nix/NixBroadcastDiscovery.h"
#include "nix/NixNetworkTransport.h"
#include "nix/NixSignalHandlers.h"
#include "nix/NixUsbSearch.h"
#include "services/Logger.h"

namespace {
// How long the signal thread lets the log write the FATAL line before the process ends.
constexpr auto kLogFlushTimeout = std::chrono::seconds(2);
}  // namespace

NixDeviceFactory::NixDeviceFactory() {
    SearchSteps steps;
    steps.network = std::make_unique<NixNetworkTransport>();
    steps.usb = std::make_unique<NixUsbSearch>();
    steps.discovery = std::make_unique<NixBroadcastDiscovery>();
    InstallSearchSteps(std::move(steps));
    // The handler captures this; the destructor uninstalls it so that no signal reaches a
    // destroyed factory.
    NixSignalHandlers::Install([this](int signal) { AsyncHandleSignal(signal); });
}

NixDeviceFactory::~NixDeviceFactory() {
    NixSignalHandlers::Uninstall();
}

void NixDeviceFactory::AsyncHandleSignal(int signal) {
    // The exchange lets only the first signal act, and any later one returns at once.
    if (signalHandled_.exchange(true)) return;
    try {
        ForceCloseAll();
    } catch (...) {
    }
    ZrnLogf(ZRN_FATAL, 0, "Caught signal: %d, all devices have been closed", signal);
    try {
        Logger::GetLogger()->Flush(kLogFlushTimeout);
    } catch (...) {
    }
    if (::kill(::getpid(), signal) != 0)
        std::fprintf(stderr, "Could not send signal %d to self process %d, kill failed with: %d\n",
                     signal, static_cast<int>(::getpid()), errno);
}
