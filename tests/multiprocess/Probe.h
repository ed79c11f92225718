// A library instance in a process of its own (the rpc probe), driven over a pipe, for the
// tests of process coordination and device hand-over; and the helpers those tests share.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace zrntest {

// Generous bounds for a slow shared machine; none is asserted as a speed.
constexpr std::chrono::seconds kAnswerBound{30};
constexpr std::chrono::seconds kSettleBound{40};

struct ProbeState {
    bool running = false;
    bool anchor = false;
    int pid = 0;
    std::set<int> table;
};

class Probe {
  public:
    // `environment`: extra NAME=VALUE settings for the probe process.
    explicit Probe(const std::vector<std::string>& environment = {});
    ~Probe();  // asks the probe to leave; kills it when it does not within a bound
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    int Pid() const { return pid_; }
    void Send(const std::string& line);
    // The next answer line ("" and a test failure when none comes within kAnswerBound).
    std::string Receive();
    std::string Ask(const std::string& line) {
        Send(line);
        return Receive();
    }
    // ZRN_WriteLibraryConfigS in the probe; a test failure unless it returns 0.
    void Set(const char* key, double value);
    ProbeState GetState();
    void Kill();

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffered_;
};

// A loopback port nobody listens on right now.
int FreePort();

// Polls the condition every 200 ms until it holds or the bound has passed.
bool Eventually(const std::function<bool()>& condition, std::chrono::seconds bound);

// "A=1 B=2" as {"A=1", "B=2"}.
std::vector<std::string> SplitEnvironment(const std::string& text);

}  // namespace zrntest
