// The hand-over question over loopback inside one process: a real hand-over server whose
// device side is scripted, asked by the client as another instance would ask it.
#include <gtest/gtest.h>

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

TEST(HandOverQuestion, AnswersReachTheAskerAsFoundClaimedOrReleased) {
    ScriptedDevices devices;
    ZRMumbleServer server(&devices);
    server.Init();
    const corvane::ProcessDescription self = Process(1, 1);
    corvane::ProcessDescriptions table;
    (*table.mutable_process_descriptions())[1] = self;
    (*table.mutable_process_descriptions())[2] = Process(2, server.GetMumblePort());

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
        ZRMumbleClient client(3, 7, self, table);
        EXPECT_EQ(client.GetDevice(5000, &holder, &result), c.found);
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
    ZRMumbleServer gone(&devices);
    gone.Init();
    const int port = gone.GetMumblePort();
    gone.Shutdown();
    corvane::ProcessDescriptions table;
    (*table.mutable_process_descriptions())[2] = Process(2, port);
    corvane::ProcessDescription holder;
    corvane::DeviceResult result;
    ZRMumbleClient client(1, 7, Process(1, 1), table);
    EXPECT_FALSE(client.GetDevice(1000, &holder, &result));
}

TEST(HandOverQuestion, RetryDeadlinesFollowTheTimeOut) {
    const auto now = std::chrono::system_clock::now();
    using V = std::vector<std::chrono::system_clock::time_point>;
    EXPECT_EQ(ZRMumbleClient::GetRetryDeadlines(1000, now),
              (V{now + 50ms, now + 200ms, now + 1000ms}));
    EXPECT_EQ(ZRMumbleClient::GetRetryDeadlines(30, now), (V{now + 10ms, now + 30ms}));
    EXPECT_EQ(ZRMumbleClient::GetRetryDeadlines(10, now), (V{now + 10ms}));
    EXPECT_EQ(ZRMumbleClient::GetRetryDeadlines(60, now), (V{now + 10ms, now + 50ms, now + 60ms}));
    const V deadlines{now + 50ms, now + 200ms, now + 1000ms};
    EXPECT_EQ(ZRMumbleClient::GetDeadlineIndex(deadlines, now), 0u);
    EXPECT_EQ(ZRMumbleClient::GetDeadlineIndex(deadlines, now + 49ms), 1u);
    EXPECT_EQ(ZRMumbleClient::GetDeadlineIndex(deadlines, now + 2s), 3u);
}

}  // namespace
