#include "nix/NixPlatform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "CorvaneM.h"
#include "lifecycle/SingletonDestroyerManager.h"
#include "nix/NixDeviceFactory.h"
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

NixPlatform::NixPlatform() : dirPath_(ResolveLibraryDirectory()) {
    ZRUSB_Init(&usbState_);
}

NixPlatform::~NixPlatform() {
    // The factory's connections close their USB handles: before the USB state goes.
    factory_.ReleaseKept();
    ZRUSB_libusb_exit();
    ZRUSB_Init(nullptr);
}

std::string NixPlatform::GetProcessName() {
    // The shell leaves the program's path in "_"; fall back to the kernel's name.
    if (const char* underscore = std::getenv("_")) return underscore;
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

int NixPlatform::GetPID() {
    return static_cast<int>(::getpid());
}

namespace {
struct PriorityLevel {
    int policy;
    int desired;
    int maxPolicy;  // the policy whose maximum caps the desired priority
};
// Indexed by level. Levels 0 and 1 are real-time FIFO; level 1 is capped by the round-robin
// maximum, so where that maximum is below 50 both real-time levels end up equal.
constexpr PriorityLevel kLevels[] = {
    {SCHED_FIFO, 90, SCHED_FIFO}, {SCHED_FIFO, 50, SCHED_RR}, {SCHED_OTHER, 0, SCHED_OTHER}};
constexpr int kDefaultLevel = 2;

// strerror is not thread-safe; strerror_r comes in a GNU form (returns the text) and an XSI
// form (fills the buffer): the overloads accept either.
[[maybe_unused]] const char* ErrorTextOf(const char* gnuResult, const char*) {
    return gnuResult;
}
[[maybe_unused]] const char* ErrorTextOf(int, const char* buffer) {
    return buffer;
}
std::string SystemErrorText(int error) {
    char buffer[256] = {};
    return ErrorTextOf(strerror_r(error, buffer, sizeof buffer), buffer);
}
}  // namespace

// Failures are logged, never raised: a stream runs at normal priority when the process may
// not raise it.
bool NixPlatform::SetZRNThreadPriority(void* nativeThread, int priority) {
    int level = priority;
    if (level < 0 || level > kDefaultLevel) {
        ZrnLogf(ZRN_ERROR, 0, "SetZRNThreadPriority: Unexpected priority: %d\n", priority);
        level = kDefaultLevel;
    }
    const PriorityLevel& chosen = kLevels[level];
    sched_param param{};
    param.sched_priority = chosen.desired;
    const int maximum = sched_get_priority_max(chosen.maxPolicy);
    const int queryError = errno;  // read before logging can change it
    ZrnLogf(ZRN_DEBUG, 0,
            "Thread priority mode: %d, policy: %d, max sched_priority: %d, desired "
            "param.sched_priority: %d",
            priority, chosen.policy, maximum, param.sched_priority);
    if (maximum == -1) {
        ZrnLogf(ZRN_DEBUG, 0, "error sched_get_priority_max: %s\n",
                SystemErrorText(queryError).c_str());
    } else if (param.sched_priority > maximum) {
        param.sched_priority = maximum;
    }
    const pthread_t thread =
        nativeThread ? *static_cast<const pthread_t*>(nativeThread) : pthread_self();
    const int r = pthread_setschedparam(thread, chosen.policy, &param);
    if (r != 0) {
        ZrnLog(ZRN_WARNING, "pthread_setschedparam failed with return code: " + SystemErrorText(r) +
                                " (" + std::to_string(r) + ")");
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

bool NixPlatform::IsConnectInProgress(int) {
    return errno == EINPROGRESS;
}

void Platform::CloseSocket(int fd) {
    if (fd >= 0) ::close(fd);
}

bool NixPlatform::ParseIPv4(const char* text, uint32_t* address) {
    in_addr parsed{};
    // inet_aton rather than inet_addr: the same rules, and 255.255.255.255 stays
    // distinguishable from a failure.
    if (::inet_aton(text, &parsed) == 0) return false;
    *address = ntohl(parsed.s_addr);
    return true;
}

int NixPlatform::OpenUDPSocket() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int error = errno;
        ZrnLog(ZRN_ERROR, "UDP socket failed with errno: " + std::to_string(error) + " (" +
                              SystemErrorText(error) + ")");
        throw ZRNE_SOCKET_ERROR;
    }
    return fd;
}

namespace {
void ShutDownFactory(const std::shared_ptr<DeviceFactory>& factory) {
    factory->Shutdown();
}
}  // namespace

std::shared_ptr<DeviceFactory> NixPlatform::GetDeviceFactory() {
    // Every export comes through here: once made, the factory is read without a lock.
    return factory_.Get(
        [] { return std::shared_ptr<DeviceFactory>(std::make_shared<NixDeviceFactory>()); },
        [](const std::shared_ptr<DeviceFactory>&) {
            SingletonDestroyerManager::SetFactoryShutdownHook(&ShutDownFactory);
        });
}

DeviceFactory& NixPlatform::GetDeviceFactoryReference() {
    if (DeviceFactory* existing = factory_.Peek()) return *existing;
    return *GetDeviceFactory();
}
