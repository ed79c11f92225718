// Shared by the TCP integration tests: configuration through the C interface, the simulator's
// endpoints as open identifiers, and the log file.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "CorvaneM.h"
#include "support/LoopbackLab.h"
#include "support/SimulatorProcess.h"
#include "support/TestLibraryDir.h"

namespace zrntest {

inline void SetConfig(const char* key, double value) {
    ASSERT_EQ(ZRN_WriteLibraryConfigS(key, value), 0) << key;
}

// Short time-outs, so that failures come quickly; one connect attempt per open.
inline void UseShortTimeouts(int sendReceiveMs = 300, int openMs = 300) {
    SetConfig(ZRN_SEND_RECEIVE_TIMEOUT_MS, sendReceiveMs);
    SetConfig(ZRN_ETHERNET_OPEN_TIMEOUT_MS, openMs);
    SetConfig(ZRN_WIFI_OPEN_TIMEOUT_MS, openMs);
    SetConfig(ZRN_LISTALL_NUM_ATTEMPTS_ETHERNET, 1);
    SetConfig(ZRN_LISTALL_NUM_ATTEMPTS_WIFI, 1);
}

inline void LogEverything() {
    SetConfig(ZRN_DEBUG_LOG_MODE, ZRN_DEBUG_LOG_MODE_CONTINUOUS);
    SetConfig(ZRN_DEBUG_LOG_LEVEL, ZRN_TRACE);
}

inline std::string LogPath() {
    return LibraryDir() + "zrn.log";
}

inline std::string Identifier(const std::string& address, int port) {
    return address + ":" + std::to_string(port);
}

inline std::string Identifier(const SimulatorProcess::Device& device) {
    return Identifier(device.address, device.tcpPort);
}

// A simulator whose devices listen on an address of their own with the UDP discovery port
// 52362, so that the connectivity probe of an active reconnect reaches them.
inline std::vector<std::string> ProbeableSimArgs(const std::string& address,
                                                 std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--address", address, "--port", "0", "--udp-port", "52362"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Creates the library's lasting resources (the device factory with its signal pipe, the log
// file when logging is on) so that descriptor counts taken afterwards compare like with like.
// Process coordination is switched off: its servers and its channel to the other instances
// keep sockets of their own for the library's lifetime, which are not the transport's.
inline void WarmUpLibrary() {
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_RPC_ENABLE, 0), 0);
    ASSERT_EQ(ZRN_CloseAll(), 0);
    double mode = 0;
    ASSERT_EQ(ZRN_ReadLibraryConfigS(ZRN_DEBUG_LOG_MODE, &mode), 0);
    if (mode != ZRN_DEBUG_LOG_MODE_NEVER) {
        ASSERT_TRUE(WaitForFileText(LogPath(), "Now setting up signal handler"));
    }
}

// Polls a control command until its answer contains the text (bounded); true when it did.
inline bool WaitForSimText(SimulatorProcess& sim, const std::string& command,
                           const std::string& text,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (sim.Command(command).find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

inline double ElapsedSeconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace zrntest
