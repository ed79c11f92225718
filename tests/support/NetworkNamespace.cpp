/*
 * Forks the test, moves the child into a new network namespace with loopback up, runs the body
 * there, and reports the child's outcome to the parent as a string.
 */
#include "support/NetworkNamespace.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace zrntest {
namespace {

// Distinct from the 0 and 1 the child exits with after the body, so the parent can tell a
// namespace that could not be made from a failed body.
constexpr int kCannotIsolate = 77;

bool BringLoopbackUp() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    // A fresh namespace starts with lo down; the flags are read first so only UP and RUNNING are
    // added.
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::string RunInIsolatedNetwork(const std::function<void()>& body, int timeoutSeconds) {
    // Flushing before fork keeps buffered output from being printed by both processes.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        if (::unshare(CLONE_NEWNET) != 0 || !BringLoopbackUp()) ::_exit(kCannotIsolate);
        body();
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    // Polls every 20 ms; past the deadline the child is killed and then reaped, so no zombie is
    // left.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return "the isolated part did not finish in time";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotIsolate)
        return "skip: cannot create a network namespace (needs root)";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    return "the isolated part failed (see its output above), status " + std::to_string(status);
}

}  // namespace zrntest
