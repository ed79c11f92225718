// The packet layer without I/O: (1) building, condensing, splitting and serialising a
// 40-frame mixed read/write request; (2) checking a 500-byte Feedback response and decoding
// its data into doubles.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CorvaneM.h"
#include "pipeline/FeedbackModbusOperation.h"
#include "pipeline/IntentFactory.h"
#include "pipeline/StandardBuffer.h"
#include "pipeline/UserIntent.h"
#include "pipeline/ZRPipeline.h"

namespace {

// 40 frames in runs of four consecutive registers: UINT16 reads, FLOAT32 writes, UINT32
// reads and FLOAT32 reads in turn, so that condensing merges each run and the request
// still needs several packets of 64 bytes.
struct MixedRequest {
    // Parallel arrays with one entry per frame, handed to GenerateIntent as raw pointers. Each
    // count is 1, so values holds exactly one double per frame.
    std::vector<int> addresses, types, directions, counts;
    std::vector<double> values;
    MixedRequest() {
        const int runTypes[] = {ZRN_UINT16, ZRN_FLOAT32, ZRN_UINT32, ZRN_FLOAT32};
        const int runDirections[] = {ZRN_READ, ZRN_WRITE, ZRN_READ, ZRN_READ};
        // Each run starts at 1000 × run, far enough apart that runs never merge. Inside a run,
        // addresses step by the value's register width. Run 1 (FLOAT32, width 2) gives 1000, 1002,
        // 1004, 1006. Run 0 (UINT16, width 1) gives 0, 1, 2, 3.
        for (int run = 0; run < 10; ++run) {
            const int type = runTypes[run % 4];
            const int width = type == ZRN_UINT16 ? 1 : 2;
            for (int i = 0; i < 4; ++i) {
                addresses.push_back(1000 * run + i * width);
                types.push_back(type);
                directions.push_back(runDirections[run % 4]);
                counts.push_back(1);
                // Gives 0, 1.5, 3 and 4.5 within every run, whatever the direction.
                values.push_back(1.5 * i);
            }
        }
    }
};

// Fills the intent with all 40 frames, applies the pipeline's default constraints and turns on
// condensing into arrays. PrepareIntent runs later and acts on these settings.
void BuildIntent(MixedRequest& r, UserIntent* intent) {
    IntentFactory::GenerateIntent(40, r.addresses.data(), r.types.data(), r.directions.data(),
                                  r.counts.data(), r.values.data(), intent);
    ZRPipeline::SetDefaultConstraints(intent);
    intent->SetDoCompressToArrays(true);
}

// Times construction alone: a fresh UserIntent each iteration, so nothing carries over between
// iterations.
void BM_BuildIntent40(benchmark::State& state) {
    MixedRequest request;
    for (auto _ : state) {
        UserIntent intent;
        BuildIntent(request, &intent);
        benchmark::DoNotOptimize(intent.GetNumIntentFrames());
    }
}
BENCHMARK(BM_BuildIntent40);

void BM_BuildCondenseSplitSerialise40(benchmark::State& state) {
    MixedRequest request;
    unsigned char command[4096];
    int frames = 0;
    int packets = 0;
    for (auto _ : state) {
        UserIntent intent;
        BuildIntent(request, &intent);
        // The 64 is the packet size in bytes that the request is split into.
        ZRPipeline::PrepareIntent(&intent, 64);
        intent.GetCommandBytes(command);
        benchmark::DoNotOptimize(command[0]);
        frames = intent.GetNumIntentFrames();
        packets = intent.GetOperation()->GetNumCommandBytes();
    }
    // Both counters come from the last iteration; every iteration builds the same request, so any
    // iteration gives the same figures.
    state.counters["frames_after_condensing"] = frames;
    state.counters["command_bytes"] = packets;
}
BENCHMARK(BM_BuildCondenseSplitSerialise40);

// Preparation and serialisation alone: intents are built in batches outside the timing.
void BM_CondenseSplitSerialise40(benchmark::State& state) {
    // Batching 64 intents per pause spreads the cost of PauseTiming/ResumeTiming over many
    // prepared intents.
    constexpr int kBatch = 64;
    MixedRequest request;
    unsigned char command[4096];
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<UserIntent>> intents;
        for (int i = 0; i < kBatch; ++i) {
            intents.push_back(std::make_unique<UserIntent>());
            BuildIntent(request, intents.back().get());
        }
        state.ResumeTiming();
        for (auto& intent : intents) {
            ZRPipeline::PrepareIntent(intent.get(), 64);
            intent->GetCommandBytes(command);
            benchmark::DoNotOptimize(command[0]);
        }
        // Destroying the batch is kept outside the measured time as well.
        state.PauseTiming();
        intents.clear();
        state.ResumeTiming();
    }
    // Items are counted per intent, so the reported rate is intents per second, not iterations.
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_CondenseSplitSerialise40);

// A prepared read request whose response is exactly 500 bytes (8 header + 492 data).
struct Response500 {
    std::vector<int> addresses, types, directions, counts;
    std::vector<double> values;
    UserIntent intent;
    std::vector<unsigned char> response;
    std::vector<unsigned char> data;

    // Builds numFrames read frames of valuesPerFrame values each, with addresses 10 apart. It
    // allows only Feedback, turns off array condensing and prepares with a 1040-byte limit. It
    // aborts unless the expected response is exactly 500 bytes, so callers must choose sizes
    // giving 492 data bytes. For example, 41 FLOAT32 frames × 3 values × 4 bytes = 492.
    Response500(int type, int valuesPerFrame, int numFrames) {
        for (int f = 0; f < numFrames; ++f) {
            addresses.push_back(10 * f);
            types.push_back(type);
            directions.push_back(ZRN_READ);
            counts.push_back(valuesPerFrame);
        }
        values.assign(numFrames * valuesPerFrame, 0);
        IntentFactory::GenerateIntent(numFrames, addresses.data(), types.data(), directions.data(),
                                      counts.data(), values.data(), &intent);
        OperationalConstraints feedbackOnly;
        feedbackOnly.SetAllowsFeedback(true);
        intent.SetOperationalConstraints(feedbackOnly);
        intent.SetDoCompressToArrays(false);
        intent.SetTransactionIDMode(0);
        ZRPipeline::PrepareIntent(&intent, 1040);
        const int expected = intent.GetOperation()->GetNumExpectedResponseBytes();
        if (expected != 500) std::abort();
        // Every byte after the 8-byte header is 0x41, and data gets room for the 492 data bytes.
        response.assign(expected, 0x41);
        // Bytes 4 and 5 carry the length big-endian: 0x01EE = 494.
        const unsigned char header[] = {0, 0, 0, 0, 0x01, 0xEE, 1, 76};  // length 494
        std::copy(header, header + 8, response.begin());
        data.resize(expected - 8);
    }
};

// dynamic_cast on a reference throws std::bad_cast if the prepared operation is not a
// FeedbackModbusOperation. Each iteration wraps data in a fresh StandardBuffer, so its offset
// starts again from zero. ParseResponse fills the buffer, and UpdateValues decodes as many bytes
// as the buffer's offset reached.
void CheckAndDecode(benchmark::State& state, Response500& r) {
    auto& op = dynamic_cast<FeedbackModbusOperation&>(*r.intent.GetOperation());
    for (auto _ : state) {
        StandardBuffer buffer(r.data.data(), static_cast<int>(r.data.size()));
        op.ParseResponse(r.response.data(), static_cast<int>(r.response.size()), &buffer);
        ZRPipeline::UpdateValues(r.data.data(), buffer.GetInternalOffset(), &r.intent);
        benchmark::DoNotOptimize(r.values.data());
    }
    state.counters["values"] = static_cast<double>(r.values.size());
}

void BM_CheckDecode500_Float32(benchmark::State& state) {
    Response500 r(ZRN_FLOAT32, 3, 41);  // 123 values
    CheckAndDecode(state, r);
}
BENCHMARK(BM_CheckDecode500_Float32);

void BM_CheckDecode500_UInt16(benchmark::State& state) {
    // 123 frames × 2 values × 2 bytes = 492 data bytes.
    Response500 r(ZRN_UINT16, 2, 123);  // 246 values in 123 frames
    CheckAndDecode(state, r);
}
BENCHMARK(BM_CheckDecode500_UInt16);

}  // namespace

// Only when ZRN_LIBRARY_DIR is unset is a temporary directory created. The array is static and
// writable because mkdtemp rewrites its last six characters in place. If mkdtemp fails, the
// variable stays unset.
int main(int argc, char** argv) {
    // Never the installed library directory.
    if (std::getenv("ZRN_LIBRARY_DIR") == nullptr) {
        static char dir[] = "/tmp/zrn-bench-XXXXXX";
        if (mkdtemp(dir) != nullptr) setenv("ZRN_LIBRARY_DIR", (std::string(dir) + "/").c_str(), 1);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
