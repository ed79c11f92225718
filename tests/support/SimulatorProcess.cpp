/*
 * Runs zrn-sim as a child process with its stdout and stderr on pipes. It parses the startup lines
 * into devices, a control port and a USB environment until the ready line appears. The constructor
 * completes the arguments, forks and execs, then hands each stdout line to ParseLine through
 * ReadReadyLines. When startup fails, the child is terminated and the error carries the stderr
 * text gathered by DrainStderr. Command connects control_ on first use and reuses that socket
 * afterwards. Terminate resets pid_, so a later call, such as the one in the destructor, does
 * nothing.
 */
#include "SimulatorProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#ifndef ZRN_SIM_EXECUTABLE
// The build can define this path; at run time, a non-empty ZRN_SIM takes precedence over it.
#define ZRN_SIM_EXECUTABLE "zrn-sim"
#endif

namespace zrntest {

namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A negative timeout makes poll wait forever, so a deadline 30 ms in the past gives -30, which
    // is clamped to 0 and makes poll return at once.
    return static_cast<int>(std::max<long long>(0, left.count()));
}

bool Has(const std::vector<std::string>& args, const std::string& flag) {
    return std::any_of(args.begin(), args.end(), [&](const std::string& a) {
        // Both "--port" and "--port=5020" match the flag "--port", while "--portx" does not.
        return a == flag || a.rfind(flag + "=", 0) == 0;
    });
}

// Reads one line ending in '\n' from fd before the deadline; false on time-out or EOF.
bool ReadLine(int fd, std::string& pending, std::string& line, Clock::time_point deadline) {
    for (;;) {
        // pending keeps any bytes past the newline, so the next call on the same buffer starts
        // with them.
        size_t eol = pending.find('\n');
        if (eol != std::string::npos) {
            line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            return true;
        }
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, RemainingMs(deadline));
        // A poll interrupted by a signal is retried with the time still left.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        char chunk[1024];
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        // At EOF the call returns false, even when pending holds a partial line without a newline.
        if (got <= 0) return false;
        pending.append(chunk, static_cast<size_t>(got));
    }
}

// "127.0.0.1:40123" to its parts.
void SplitEndpoint(const std::string& text, std::string& address, int& port) {
    // The split is at the last colon; a non-numeric port turns into 0 through atoi.
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("bad endpoint " + text);
    address = text.substr(0, colon);
    port = std::atoi(text.c_str() + colon + 1);
}

}  // namespace

std::string SimulatorProcess::Executable() {
    const char* override = std::getenv("ZRN_SIM");
    return override && *override ? override : ZRN_SIM_EXECUTABLE;
}

SimulatorProcess::SimulatorProcess(std::vector<std::string> args,
                                   std::chrono::milliseconds startTimeout) {
    if (!Has(args, "--port") && !Has(args, "--device") && !Has(args, "--config"))
        args.insert(args.begin(), {"--port", "0"});
    // Both inserts go at the front, so an empty args list ends up as "--control 0 --port 0".
    if (!Has(args, "--control")) args.insert(args.begin(), {"--control", "0"});
    int out[2], err[2];
    // The dup2 copies lose the close-on-exec flag, so only the child's stdout and stderr survive
    // the exec.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    std::vector<std::string> argv = {Executable()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    // argv is built before fork, so the child does nothing but dup2, execv and _exit.
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_ = ::fork();
    // If execv fails, the child exits with 127; the parent then sees EOF and no ready line.
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent has closed its write ends, so EOF arrives on these pipes as soon as the child
    // exits.
    stdout_ = out[0];
    stderr_ = err[0];
    if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    try {
        // A constructor that throws never runs the destructor, so the child is stopped within 2 s
        // and the pipes are closed here instead.
        ReadReadyLines(startTimeout);
    } catch (...) {
        Terminate(std::chrono::seconds(2));
        ::close(stdout_);
        ::close(stderr_);
        throw;
    }
}

SimulatorProcess::~SimulatorProcess() {
    // This call does nothing when the constructor's failure path or an earlier call has already
    // reaped the child.
    Terminate();
    if (control_ >= 0) ::close(control_);
    ::close(stdout_);
    ::close(stderr_);
}

void SimulatorProcess::ReadReadyLines(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string pending, line;
    // Every line before the ready line is parsed; a time-out or EOF before it leads to the throw
    // below.
    while (ReadLine(stdout_, pending, line, deadline)) {
        if (line == "zrn-sim: ready") return;
        ParseLine(line);
    }
    throw std::runtime_error("zrn-sim did not get ready: " + DrainStderr());
}

void SimulatorProcess::ParseLine(const std::string& line) {
    // zrn-sim: device 0 K7 serial 470010000 link ethernet tcp 127.0.0.1:40123 udp 127.0.0.1:40124
    //   stream 127.0.0.1:40126
    // zrn-sim: control 127.0.0.1:40125
    std::istringstream in(line);
    std::string tag, kind;
    in >> tag >> kind;
    if (kind == "control") {
        std::string endpoint, address;
        in >> endpoint;
        SplitEndpoint(endpoint, address, controlPort_);
        return;
    }
    if (kind == "usb") {
        // The rest of the line after the leading whitespace is kept word for word.
        std::getline(in >> std::ws, usbEnvironment_);
        return;
    }
    // Any line kind other than control, usb or device is ignored.
    if (kind != "device") return;
    Device d;
    std::string word, tcp, udp;
    in >> d.index >> d.model >> word >> d.serial >> word >> d.link >> word >> tcp >> word >> udp;
    SplitEndpoint(tcp, d.address, d.tcpPort);
    std::string ignored;
    // The value "none" leaves udpPort at -1.
    if (udp != "none") SplitEndpoint(udp, ignored, d.udpPort);
    std::string stream;
    // The stream field is optional; if it cannot be extracted, streamPort stays -1.
    if (in >> word >> stream && word == "stream" && stream != "none")
        SplitEndpoint(stream, ignored, d.streamPort);
    devices_.push_back(d);
}

std::string SimulatorProcess::DrainStderr() {
    std::string text;
    // Collection is capped at 500 ms and stops at the first quiet poll or at EOF.
    const auto deadline = Clock::now() + std::chrono::milliseconds(500);
    char chunk[1024];
    for (;;) {
        pollfd p{stderr_, POLLIN, 0};
        if (::poll(&p, 1, RemainingMs(deadline)) <= 0) break;
        ssize_t n = ::read(stderr_, chunk, sizeof chunk);
        if (n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    return text;
}

std::string SimulatorProcess::Command(const std::string& line, std::chrono::milliseconds timeout) {
    // controlPort_ is still -1 when no control line came before the ready line.
    if (controlPort_ < 0) throw std::runtime_error("zrn-sim runs without a control channel");
    if (control_ < 0) {
        control_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(controlPort_));
        // This is the loopback of the calling thread's namespace.
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(control_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(control_);
            control_ = -1;
            throw std::runtime_error(std::string("control connect: ") + std::strerror(errno));
        }
    }
    std::string request = line + "\n";
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would kill
    // the test process.
    if (::send(control_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        throw std::runtime_error("control send failed");
    std::string pending, answer;
    if (!ReadLine(control_, pending, answer, Clock::now() + timeout))
        throw std::runtime_error("no answer from the control channel to: " + line);
    return answer;
}

int SimulatorProcess::Terminate(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    // The child is polled every 2 ms without blocking until it exits or the deadline passes.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            // After the SIGKILL, -1 is returned whatever the wait status was.
            pid_ = -1;
            return -1;
        }
        ::usleep(2000);
    }
    pid_ = -1;
    return status;
}

}  // namespace zrntest
