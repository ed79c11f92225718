// The hand-over question over loopback inside one process: a real hand-over server whose
// device side is scripted, asked by the client as another instance would ask it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "CorvaneM.h"
#include "rpc/DeviceHandover.h"
#include "rpc/ZRMumbleClient.h"
#include "rpc/ZRMumbleServer.h"

namespace {

using namespace std::chrono_literals;

enum class Holding { Nothing, Claimed, ReleasedToAsker, Fails };

class ScriptedDevices : public DeviceHandover {
  public:
    Holding holding = Holding::Nothing;
    corvane::DeviceResult AnswerDeviceRequest(int identifier, int type,
                                              const corvane::ProcessDescription& asker,
                                              std::chrono::system_clock::time_point) override {
        if (holding == Holding::Nothing) throw ZRNE_INVALID_HANDLE;
        if (holding == Holding::Fails) throw ZRNE_USB_FAILURE;
        corvane::DeviceResult result;
        result.mutable_device_description()->set_user_handle(identifier);
        result.mutable_device_description()->set_device_type(type);
        if (holding == Holding::ReleasedToAsker) {
            result.set_is_device_released(true);
            *result.mutable_yielded_to() = asker;
        }
        return result;
    }
};

corvane::ProcessDescription Process(uint32_t pid, uint32_t port) {
    corvane::ProcessDescription d;
    d.set_process_id(pid);
    d.set_process_name("p" + std::to_string(pid));
    d.set_mumble_port(port);
    return d;
}

// Only process 2 points at the live server. The asker lists itself on port 1, where nothing
// listens, so any answer that is found can only come from pid 2.
TEST(HandOverQuestion, AnswersReachTheAskerAsFoundClaimedOrReleased) {
    ScriptedDevices devices;
    ZRMumbleServer server(&devices);
    server.Init();
    const corvane::ProcessDescription self = Process(1, 1);
    corvane::ProcessDescriptions table;
    (*table.mutable_process_descriptions())[1] = self;
    (*table.mutable_process_descriptions())[2] = Process(2, server.GetMumblePort());

    // The expected outcome for each scripted holding. Both thrown codes count as not found, and a
    // device counts as released only when it was yielded to the asker.
    const struct {
        Holding holding;
        bool found;
        bool released;
    } cases[] = {
        {Holding::Nothing, false, false},  // NOT_FOUND: nobody holds it
        {Holding::Fails, false, false},    // INTERNAL: ignored
        {Holding::Claimed, true, false},
        {Holding::ReleasedToAsker, true, true},
    };
    for (const auto& c : cases) {
        devices.holding = c.holding;
        corvane::ProcessDescription holder;
        corvane::DeviceResult result;
        // Each case gets a new client that asks for handle 3 of type 7, so the echoed description
        // can be checked against those two numbers.
        ZRMumbleClient client(3, 7, self, table);
        EXPECT_EQ(client.GetDevice(5000, &holder, &result), c.found);
        // When nothing was found, holder and result carry nothing to compare.
        if (!c.found) continue;
        EXPECT_EQ(holder.process_id(), 2u);
        EXPECT_EQ(result.is_device_released(), c.released);
        EXPECT_EQ(result.device_description().user_handle(), 3);
        EXPECT_EQ(result.device_description().device_type(), 7);
    }
    server.Shutdown();
}

TEST(HandOverQuestion, AProcessThatWentAwayIsIgnoredWithinTheTimeOut) {
    // Nothing listens on the port of process 2 any more.
    ScriptedDevices devices;
    // The server is started and stopped only to get a port that was just in use and now has no
    // listener behind it.
    ZRMumbleServer gone(&devices);
    gone.Init();
    const int port = gone.GetMumblePort();
    gone.Shutdown();
    corvane::ProcessDescriptions table;
    (*table.mutable_process_descriptions())[2] = Process(2, port);
    corvane::ProcessDescription holder;
    corvane::DeviceResult result;
    ZRMumbleClient client(1, 7, Process(1, 1), table);
    // With the only other process unreachable, the question ends without a holder inside the 1000
    // ms it was given.
    EXPECT_FALSE(client.GetDevice(1000, &holder, &result));
}

// A peer that takes the connection and never says a word: its calls run out of time, one
// deadline after another, and the question still ends with what the others answered.
TEST(HandOverQuestion, APeerThatNeverAnswersIsGivenUpWithinTheTimeOut) {
    // A socket that listens but is never accepted from and never writes. The address is zeroed
    // apart from family and host, so bind takes port 0 and the kernel picks one, which getsockname
    // reads back.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 8), 0);
    socklen_t length = sizeof address;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);

    ScriptedDevices devices;
    devices.holding = Holding::Claimed;
    ZRMumbleServer holder(&devices);
    holder.Init();
    corvane::ProcessDescriptions table;
    (*table.mutable_process_descriptions())[2] = Process(2, ntohs(address.sin_port));
    // The first round has only the silent peer in the table and expects no answer. The second adds
    // a live holder, process 3, to the same table and expects its claim to come through despite
    // the silent peer.
    for (bool withHolder : {false, true}) {
        if (withHolder)
            (*table.mutable_process_descriptions())[3] = Process(3, holder.GetMumblePort());
        corvane::ProcessDescription answered;
        corvane::DeviceResult result;
        ZRMumbleClient client(1, 7, Process(1, 1), table);
        EXPECT_EQ(client.GetDevice(300, &answered, &result), withHolder);
        if (withHolder) {
            EXPECT_EQ(answered.process_id(), 3u);
        }
    }
    holder.Shutdown();
    ::close(silent);
}

TEST(HandOverQuestion, RetryDeadlinesFollowTheTimeOut) {
    // Shorter time-outs keep only the steps below them and always end on the time-out itself. So
    // 1000 gives 50, 200 and 1000 ms; 60 gives 10, 50 and 60; 30 gives 10 and 30; 10 gives just
    // 10.
    const auto now = std::chrono::system_clock::now();
    using V = std::vector<std::chrono::system_clock::time_point>;
    EXPECT_EQ(ZRMumbleClient::GetRetryDeadlines(1000, now),
              (V{now + 50ms, now + 200ms, now + 1000ms}));
    EXPECT_EQ(ZRMumbleClient::GetRetryDeadlines(30, now), (V{now + 10ms, now + 30ms}));
    EXPECT_EQ(ZRMumbleClient::GetRetryDeadlines(10, now), (V{now + 10ms}));
    EXPECT_EQ(ZRMumbleClient::GetRetryDeadlines(60, now), (V{now + 10ms, now + 50ms, now + 60ms}));
    const V deadlines{now + 50ms, now + 200ms, now + 1000ms};
    // The expected indices are 0 at the start, already 1 at 49 ms (before the first deadline at 50
    // ms), and 3, the count, once past the last deadline.
    EXPECT_EQ(ZRMumbleClient::GetDeadlineIndex(deadlines, now), 0u);
    EXPECT_EQ(ZRMumbleClient::GetDeadlineIndex(deadlines, now + 49ms), 1u);
    EXPECT_EQ(ZRMumbleClient::GetDeadlineIndex(deadlines, now + 2s), 3u);
}

}  // namespace
