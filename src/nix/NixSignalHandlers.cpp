#include "nix/NixSignalHandlers.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "CorvaneM.h"
#include "lifecycle/ProcessLifetime.h"
#include "services/Logger.h"

namespace {

struct HandledSignal {
    int number;
    const char* name;
    bool fault;  // raised by the faulting instruction: it runs again when the handler returns
};

constexpr HandledSignal kSignals[] = {
    {SIGHUP, "SIGHUP", false},   {SIGINT, "SIGINT", false},   {SIGQUIT, "SIGQUIT", false},
    {SIGILL, "SIGILL", true},    {SIGABRT, "SIGABRT", false}, {SIGBUS, "SIGBUS", true},
    {SIGTERM, "SIGTERM", false}, {SIGTSTP, "SIGTSTP", false}, {SIGPIPE, "SIGPIPE", false},
    {SIGFPE, "SIGFPE", true},    {SIGSEGV, "SIGSEGV", true},
};
constexpr int kNumSignals = sizeof kSignals / sizeof kSignals[0];
// How long a faulting thread waits in the handler for the devices to be closed before the
// fault is allowed to repeat (and end the process).
constexpr int kFaultWaitMs = 2000;

// State the handler reads: written before the handlers are installed.
volatile sig_atomic_t gInstalled[kNumSignals] = {};
volatile sig_atomic_t gPipeWrite = -1;
volatile pid_t gOwnerPid = 0;

// Install / Uninstall state. Leaked on purpose: the factory that uninstalls may be destroyed
// at unload after the static objects of this file.
struct State {
    std::mutex mutex;
    int pipeRead = -1;
    std::thread thread;
    std::function<void(int)> onSignal;
};
State& GetState() {
    static State* state = zrn::KeptForProcess(new State);
    return *state;
}

// Installed with sigaction. Only the exports carry C linkage; the compilers this library
// supports call a C++ function through a C function pointer alike.
void HandleSignal(int signal) {
    const int savedErrno = errno;
    bool fault = false;
    for (int i = 0; i < kNumSignals; ++i) {
        if (gInstalled[i]) ::signal(kSignals[i].number, SIG_DFL);
        if (kSignals[i].number == signal) fault = kSignals[i].fault;
    }
    if (::getpid() != gOwnerPid || gPipeWrite < 0) {
        // A forked child: its devices belong to the parent, so only the default action.
        ::raise(signal);
    } else {
        const unsigned char number = static_cast<unsigned char>(signal);
        ssize_t ignored = ::write(gPipeWrite, &number, 1);
        (void)ignored;
        if (fault) ::poll(nullptr, 0, kFaultWaitMs);
    }
    errno = savedErrno;
}

std::string PointerText(const void* pointer) {
    std::ostringstream out;
    out << pointer;
    return out.str();
}

const void* HandlerAddress(const struct sigaction& action) {
    if (action.sa_flags & SA_SIGINFO) return reinterpret_cast<const void*>(action.sa_sigaction);
    return reinterpret_cast<const void*>(action.sa_handler);
}

bool HasHandler(const struct sigaction& action) {
    if (action.sa_flags & SA_SIGINFO) return action.sa_sigaction != nullptr;
    return action.sa_handler != SIG_DFL;
}

std::string Describe(const HandledSignal& s) {
    return std::to_string(s.number) + " (" + s.name + ")";
}

void FailMask(int rc) {
    ZrnLog(ZRN_ERROR,
           "pthread_sigmask returned error " + std::to_string(rc) + " (" + std::strerror(rc) + ")");
    throw ZRNE_UNKNOWN_ERROR;
}

// Installs one handler with the signal blocked; returns whether it is ours now.
bool InstallOne(const HandledSignal& s, const sigset_t& installedSoFar) {
    sigset_t block, previousMask;
    sigemptyset(&block);
    sigaddset(&block, s.number);
    int rc = ::pthread_sigmask(SIG_BLOCK, &block, &previousMask);
    if (rc != 0) FailMask(rc);

    struct sigaction action {};
    action.sa_handler = HandleSignal;
    action.sa_mask = installedSoFar;
    struct sigaction previous {};
    const int result = ::sigaction(s.number, &action, &previous);
    const int error = errno;
    const bool alreadyHandled = result == 0 && HasHandler(previous);
    bool ours = result == 0 && !alreadyHandled;
    if (ours) {
        ZrnLog(ZRN_INFO, "Enabled handler for signal: " + Describe(s));
    } else {
        const int level = result != 0 ? ZRN_ERROR : ZRN_WARNING;
        ZrnLog(level, "While setting handler for signal: " + Describe(s));
        if (alreadyHandled) ZrnLog(level, "    - Detected signal was already being handled");
        if (result != 0)
            ZrnLog(level, "    - Detected error " + std::to_string(error) + " (" +
                              std::strerror(error) + ")");
        ZrnLog(level, "  Now returning control to previous handler at " +
                          PointerText(HandlerAddress(previous)));
        if (result == 0 && ::sigaction(s.number, &previous, nullptr) != 0) {
            const int restoreError = errno;
            ZrnLog(ZRN_ERROR,
                   "Error returning control to previous signal handling for " + Describe(s) +
                       " to handler at " + PointerText(HandlerAddress(previous)) + ". Error was " +
                       std::to_string(restoreError) + " (" + std::strerror(restoreError) + ")");
            ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
            throw ZRNE_UNKNOWN_ERROR;
        }
    }
    rc = ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    if (rc != 0) FailMask(rc);
    return ours;
}

void ServeSignals(int pipeRead, std::function<void(int)> onSignal) {
    for (;;) {
        unsigned char number = 0;
        ssize_t n = ::read(pipeRead, &number, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || number == 0) return;  // 0: stop
        try {
            onSignal(number);
        } catch (...) {
        }
    }
}

}  // namespace

void NixSignalHandlers::Install(std::function<void(int)> onSignal) {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.pipeRead >= 0) return;
    ZrnLog(ZRN_INFO, "Now setting up signal handler for signals.");
    ZrnLog(ZRN_INFO,
           "Signal handler force closes devices and re-raises signal with default handler "
           "handling.");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw ZRNE_UNKNOWN_ERROR;
    state.pipeRead = fds[0];
    gPipeWrite = fds[1];
    gOwnerPid = ::getpid();
    state.thread = std::thread(ServeSignals, state.pipeRead, std::move(onSignal));

    sigset_t installed;
    sigemptyset(&installed);
    for (int i = 0; i < kNumSignals; ++i) {
        if (!InstallOne(kSignals[i], installed)) continue;
        gInstalled[i] = 1;
        sigaddset(&installed, kSignals[i].number);
    }
}

void NixSignalHandlers::Uninstall() {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.pipeRead < 0) return;
    for (int i = 0; i < kNumSignals; ++i) {
        if (!gInstalled[i]) continue;
        gInstalled[i] = 0;
        struct sigaction current {};
        // Only a handler that is still ours is reset; one the application set since stays.
        if (::sigaction(kSignals[i].number, nullptr, &current) == 0 &&
            !(current.sa_flags & SA_SIGINFO) && current.sa_handler == HandleSignal)
            ::signal(kSignals[i].number, SIG_DFL);
    }
    const int writeEnd = gPipeWrite;
    gPipeWrite = -1;
    const unsigned char stop = 0;
    ssize_t ignored = ::write(writeEnd, &stop, 1);
    (void)ignored;
    if (state.thread.joinable()) {
        if (state.thread.get_id() == std::this_thread::get_id())
            state.thread.detach();
        else
            state.thread.join();
    }
    ::close(writeEnd);
    ::close(state.pipeRead);
    state.pipeRead = -1;
}
