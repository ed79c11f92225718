// The anchor's table of live instances and the rules around it, without sockets: the
// heartbeat handler called directly, as gRPC's server threads call it.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>

#include "rpc/ZRMetaAgent.h"
#include "rpc/ZRMetaImpl.h"
#include "rpc/ZRMumbleImpl.h"

namespace {

using namespace std::chrono_literals;

// Fills only the id, name and port that these tests compare; every other field keeps its protobuf
// default.
corvane::ProcessDescription Process(uint32_t pid, const char* name, uint32_t port) {
    corvane::ProcessDescription d;
    d.set_process_id(pid);
    d.set_process_name(name);
    d.set_mumble_port(port);
    return d;
}

// Reduces a table to its map keys, the process ids, so comparisons ignore entry order and entry
// contents.
std::set<uint32_t> Pids(const corvane::ProcessDescriptions& table) {
    std::set<uint32_t> pids;
    for (const auto& entry : table.process_descriptions()) pids.insert(entry.first);
    return pids;
}

// Init receives pointers to these members, so a test can read or edit the shared table, expiry map
// and mutex between heartbeats, as another thread would see them.
class AnchorTable : public ::testing::Test {
  protected:
    // The fifth argument is the lock wait limit that the unavailable test lowers to 20 so that a
    // held mutex fails fast.
    void SetUp() override { impl_.Init(&own_, &table_, &expiry_, &mutex_, 1000); }
    // Calls the handler with a null server context, records a failure unless it returns OK, and
    // hands back the reply table.
    corvane::ProcessDescriptions Beat(const corvane::ProcessDescription& from) {
        corvane::ProcessDescriptions reply;
        EXPECT_TRUE(impl_.Heartbeat(nullptr, &from, &reply).ok());
        return reply;
    }

    corvane::ProcessDescription own_ = Process(100, "anchor", 5000);
    corvane::ProcessDescriptions table_;
    process_table::ExpiryMap expiry_;
    std::timed_mutex mutex_;
    ZRMetaImpl impl_;
};

TEST_F(AnchorTable, RepliesHoldTheAnchorTheRequesterAndEveryoneHeardFromRecently) {
    // Pid 100 is own_, present in every reply without ever sending a heartbeat; the second reply
    // still holds 200 because its entry has not lapsed.
    EXPECT_EQ(Pids(Beat(Process(200, "a", 1))), (std::set<uint32_t>{100, 200}));
    EXPECT_EQ(Pids(Beat(Process(300, "b", 2))), (std::set<uint32_t>{100, 200, 300}));
    // A process keeps the description it was first entered with.
    const auto reply = Beat(Process(200, "renamed", 9));
    EXPECT_EQ(reply.process_descriptions().at(200).process_name(), "a");
    EXPECT_EQ(reply.process_descriptions().at(100).mumble_port(), 5000u);
}

TEST_F(AnchorTable, AnEntryNotRefreshedWithinItsLapseIsDropped) {
    Beat(Process(200, "a", 1));
    Beat(Process(300, "b", 2));
    // 300 went quiet more than 4 s ago; 200 did not.
    expiry_[300] = std::chrono::steady_clock::now() - 1ms;
    // A heartbeat from 200 sweeps lapsed entries before replying, so 300 disappears from the
    // reply, from the shared table and from the expiry map in one call.
    const auto reply = Beat(Process(200, "a", 1));
    EXPECT_EQ(Pids(reply), (std::set<uint32_t>{100, 200}));
    EXPECT_EQ(Pids(table_), (std::set<uint32_t>{100, 200}));
    EXPECT_EQ(expiry_.count(300), 0u);
    // An entry without any expiry counts as lapsed.
    (*table_.mutable_process_descriptions())[400] = Process(400, "c", 3);
    // Pid 400 was put straight into the table with no expiry entry, so this heartbeat removes it.
    EXPECT_EQ(Pids(Beat(Process(200, "a", 1))), (std::set<uint32_t>{100, 200}));
}

TEST_F(AnchorTable, AHeldAgentLockGivesUnavailableInsteadOfAHang) {
    impl_.Init(&own_, &table_, &expiry_, &mutex_, 20);
    // The lock stays held for the rest of the test, so the handler can only give up after its
    // shortened wait and report UNAVAILABLE.
    std::lock_guard<std::timed_mutex> held(mutex_);
    const auto from = Process(200, "a", 1);
    corvane::ProcessDescriptions reply;
    EXPECT_EQ(impl_.Heartbeat(nullptr, &from, &reply).error_code(), grpc::StatusCode::UNAVAILABLE);
}

// Every answer, even an error such as UNIMPLEMENTED or PERMISSION_DENIED, means another process
// holds the server; only UNKNOWN, DEADLINE_EXCEEDED and UNAVAILABLE count as no answer.
TEST(CoordinationRules, OnlyNoAnswerAtAllLetsAProcessTryForAnchor) {
    const struct {
        grpc::StatusCode code;
        bool claimed;
    } cases[] = {
        {grpc::StatusCode::OK, true},
        {grpc::StatusCode::UNKNOWN, false},
        {grpc::StatusCode::DEADLINE_EXCEEDED, false},
        {grpc::StatusCode::UNAVAILABLE, false},
        {grpc::StatusCode::UNIMPLEMENTED, true},
        {grpc::StatusCode::INTERNAL, true},
        {grpc::StatusCode::PERMISSION_DENIED, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZRMetaAgent::MetaServerClaimedByOtherProcess(grpc::Status(c.code, "")), c.claimed)
            << c.code;
}

TEST(CoordinationRules, NamedMutexWaitIsHalfTheRpcTimeoutPlusTen) {
    // Half the timeout with integer division, plus 10: 1000 gives 500 + 10, 1001 also gives 500 +
    // 10, and 0 gives just 10.
    EXPECT_EQ(ZRMetaAgent::AnchorMutexTimeoutMs(1000), 510);
    EXPECT_EQ(ZRMetaAgent::AnchorMutexTimeoutMs(1001), 510);
    EXPECT_EQ(ZRMetaAgent::AnchorMutexTimeoutMs(0), 10);
}

TEST(CoordinationRules, TheAnswerIsDueBeforeTheAskerGivesUp) {
    const auto now = std::chrono::system_clock::now();
    // 1000 ms left: 200 ms and 3 ms kept in hand.
    EXPECT_EQ(ZRMumbleImpl::LocalDeadline(now + 1000ms, now), now + 797ms);
    // Whole milliseconds only: 10.9 ms left counts as 10.
    EXPECT_EQ(ZRMumbleImpl::LocalDeadline(now + 10900us, now), now + 10900us - 2ms - 3ms);
    // Already past: one millisecond from now.
    EXPECT_EQ(ZRMumbleImpl::LocalDeadline(now - 5ms, now), now + 1ms);
}

}  // namespace
