#include "nix/NixPlatform.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "CorvaneM.h"
#include "services/Logger.h"

#ifndef ZRN_DEFAULT_LIBRARY_DIR
#define ZRN_DEFAULT_LIBRARY_DIR "/usr/local/share/Corvane/ZRN/"
#endif

std::string NixPlatform::ResolveLibraryDirectory() {
    const char* env = std::getenv("ZRN_LIBRARY_DIR");
    std::string dir = (env && *env) ? env : ZRN_DEFAULT_LIBRARY_DIR;
    if (dir.back() != '/') dir += '/';
    return dir;
}

NixPlatform::NixPlatform() : dirPath_(ResolveLibraryDirectory()) {}

NixPlatform::~NixPlatform() = default;

std::string NixPlatform::GetProcessName() {
    // The shell leaves the program's path in "_"; fall back to the kernel's name.
    if (const char* underscore = std::getenv("_")) return underscore;
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

int NixPlatform::GetPID() { return static_cast<int>(::getpid()); }

namespace {
struct PriorityLevel {
    int policy;
    int desired;
    int maxPolicy;  // the policy whose maximum caps the desired priority
};
// Levels 0 and 1 are real-time FIFO; level 1 is capped by the round-robin maximum.
constexpr PriorityLevel kLevels[] = {
    {SCHED_FIFO, 90, SCHED_FIFO}, {SCHED_FIFO, 50, SCHED_RR}, {SCHED_OTHER, 0, SCHED_OTHER}};
}  // namespace

bool NixPlatform::SetZRNThreadPriority(void* nativeThread, int priority) {
    int level = priority;
    if (level < 0 || level > 2) {
        ZrnLogf(ZRN_ERROR, 0, "SetZRNThreadPriority: Unexpected priority: %d\n", priority);
        level = 2;
    }
    const PriorityLevel& chosen = kLevels[level];
    sched_param param{};
    param.sched_priority = chosen.desired;
    int maximum = sched_get_priority_max(chosen.maxPolicy);
    ZrnLogf(ZRN_DEBUG, 0,
            "Thread priority mode: %d, policy: %d, max sched_priority: %d, desired "
            "param.sched_priority: %d",
            priority, chosen.policy, maximum, param.sched_priority);
    if (maximum == -1) {
        ZrnLogf(ZRN_DEBUG, 0, "error sched_get_priority_max: %s\n", std::strerror(errno));
    } else if (param.sched_priority > maximum) {
        param.sched_priority = maximum;
    }
    pthread_t thread = nativeThread ? *static_cast<pthread_t*>(nativeThread) : pthread_self();
    int r = pthread_setschedparam(thread, chosen.policy, &param);
    if (r != 0) {
        ZrnLog(ZRN_WARNING, std::string("pthread_setschedparam failed with return code: ") +
                                std::strerror(r) + " (" + std::to_string(r) + ")");
        return false;
    }
    return true;
}

bool NixPlatform::SetThisThreadPriority(int priority) {
    return SetZRNThreadPriority(nullptr, priority);
}

void NixPlatform::IncrementProcessPriorityCount(int) {
    ZrnLog(ZRN_DEBUG,
           "ZRN on Linux/macOS does not alter process priority during "
           "ZRN_STREAM_PROCESS_PRIORITY_ELEVATED. (IncrementProcessPriority)");
}

void NixPlatform::DecrementProcessPriorityCount(int) {
    ZrnLog(ZRN_DEBUG,
           "ZRN on Linux/macOS does not alter process priority during "
           "ZRN_STREAM_PROCESS_PRIORITY_ELEVATED. (DecrementProcessPriority)");
}

void NixPlatform::SetSocketToBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

void NixPlatform::SetSocketToNonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags != -1) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

bool NixPlatform::IsConnectInProgress(int) { return errno == EINPROGRESS; }

std::shared_ptr<DeviceFactory> NixPlatform::GetDeviceFactory() {
    // The device factory arrives with the handle registry; until then there is none.
    std::lock_guard<std::mutex> lock(factoryMutex_);
    if (!factory_) throw ZRNE_NULL_OBJECT;
    return factory_;
}
