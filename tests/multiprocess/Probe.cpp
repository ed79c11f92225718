/*
 * Starts the rpc probe executable as a child process whose standard input and output are pipes,
 * then drives it one command line and one answer line at a time. Send writes a command and Receive
 * collects output in a buffer until a whole line arrives, so Ask pairs them. GetState and Set are
 * built on Ask, and the destructor sends "quit" and reaps the child. Every wait has a bound and
 * turns a silent or dead probe into a test failure instead of a hang. FreePort, Eventually and
 * SplitEnvironment are small helpers the process tests share.
 */
#include "Probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

namespace zrntest {

using namespace std::chrono_literals;

// If either pipe cannot be made, the constructor returns with pid_, in_ and out_ still -1, so the
// destructor neither sends nor waits.
Probe::Probe(const std::vector<std::string>& environment) {
    int toChild[2], fromChild[2];
    // Close-on-exec: no probe may keep another probe's pipes (or the test's sockets) open.
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
    // Only the child sees pid_ 0: it makes the pipe ends its stdin and stdout, closes the parent's
    // ends, and replaces itself with the probe. If the exec fails, _exit(127) ends it without
    // running the test's own teardown.
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(toChild[0], 0);
        ::dup2(fromChild[1], 1);
        ::close(toChild[1]);
        ::close(fromChild[0]);
        // Settings are applied in the child only, so the test process keeps its environment.
        // "A=b=c" splits at the first '=' into name A and value "b=c", and a word without '=' is
        // skipped.
        for (const std::string& setting : environment) {
            const size_t equals = setting.find('=');
            if (equals == std::string::npos) continue;
            ::setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
        }
        ::execl(ZRN_RPC_PROBE, ZRN_RPC_PROBE, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // The parent keeps the write end of the child's stdin and the read end of its stdout.
    in_ = toChild[1];
    out_ = fromChild[0];
}

Probe::~Probe() {
    if (pid_ > 0) {
        Send("quit");
        // Bounded: a probe that does not leave is killed.
        const auto until = std::chrono::steady_clock::now() + 20s;
        int status = 0;
        // waitpid with WNOHANG returns 0 while the child still runs, so this polls every 20 ms
        // until it exits or 20 s pass.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "probe " << pid_ << " did not leave";
                Kill();
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
}

// The write result is ignored: a probe that has gone away shows up as a failure in the next
// Receive.
void Probe::Send(const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(in_, text.data(), text.size());
}

// The deadline is taken once, so a line that arrives in several pieces still gets kAnswerBound in
// total. A line already in buffered_ is returned without reading.
std::string Probe::Receive() {
    const auto until = std::chrono::steady_clock::now() + kAnswerBound;
    for (;;) {
        const size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd p{out_, POLLIN, 0};
        // poll with a negative timeout would wait forever, so an expired deadline is checked
        // first.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            ADD_FAILURE() << "no answer from probe " << pid_;
            return "";
        }
        char chunk[512];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        // A read of 0 is end of file: the child closed its stdout, normally because it exited.
        if (n <= 0) {
            ADD_FAILURE() << "probe " << pid_ << " ended";
            return "";
        }
        buffered_.append(chunk, static_cast<size_t>(n));
    }
}

void Probe::Set(const char* key, double value) {
    std::ostringstream command;
    command << "set " << key << ' ' << value;
    EXPECT_EQ(Ask(command.str()), "rc 0") << key;
}

// The first word ("state") is discarded. For example, "state 1 0 42 42 57" gives running true,
// anchor false, pid 42 and table {42, 57}. An empty answer leaves every field at its default.
ProbeState Probe::GetState() {
    std::istringstream in(Ask("state"));
    std::string word;
    ProbeState state;
    int running = 0, anchor = 0;
    in >> word >> running >> anchor >> state.pid;
    state.running = running != 0;
    state.anchor = anchor != 0;
    for (int pid; in >> pid;) state.table.insert(pid);
    return state;
}

// The blocking waitpid reaps the killed child, and pid_ -1 stops the destructor from sending
// "quit" to it.
void Probe::Kill() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

// The port is left zero, so bind lets the kernel choose one, and getsockname reads back which. The
// socket is closed at once, so the port is only free at this moment.
int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The condition is checked once more after the deadline, so a state reached during the last 200 ms
// sleep still counts.
bool Eventually(const std::function<bool()>& condition, std::chrono::seconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(200ms);
    }
    return condition();
}

// Splits on whitespace, so no value can contain a space.
std::vector<std::string> SplitEnvironment(const std::string& text) {
    std::vector<std::string> settings;
    std::istringstream in(text);
    for (std::string word; in >> word;) settings.push_back(word);
    return settings;
}

}  // namespace zrntest
