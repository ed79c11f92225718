// Register reads on the demo device, end to end through the C interface (frame, handle
// lookup, intent, pipeline, decoding): one thread on one handle, and two threads each on its
// own handle (the per-device locks should let them scale); and a read by name, which adds
// the name's resolution through the shipped constants file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "CorvaneM.h"

namespace {

int gHandles[2];

void BM_eReadAddress(benchmark::State& state) {
    const int handle = gHandles[state.thread_index() % 2];
    double value = 0;
    for (auto _ : state) {
        if (ZRN_eReadAddress(handle, 1000, ZRN_FLOAT32, &value) != 0) {
            state.SkipWithError("ZRN_eReadAddress failed");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_eReadAddress)->Threads(1)->UseRealTime();
BENCHMARK(BM_eReadAddress)->Threads(2)->UseRealTime();

void BM_eReadName(benchmark::State& state) {
    double value = 0;
    for (auto _ : state) {
        if (ZRN_eReadName(gHandles[0], "AIN0", &value) != 0) {
            state.SkipWithError("ZRN_eReadName failed");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_eReadName)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Keep the library away from the installed library directory; give it the shipped
    // constants file for the read by name.
    char dir[] = "/tmp/zrn-bench-XXXXXX";
    if (!std::getenv("ZRN_LIBRARY_DIR") && mkdtemp(dir)) {
        setenv("ZRN_LIBRARY_DIR", dir, 1);
        std::error_code ignored;
        std::filesystem::copy_file(ZRN_SOURCE_DIR "/data/zrn_constants.json",
                                   std::string(dir) + "/zrn_constants.json", ignored);
    }
    for (int& h : gHandles)
        if (ZRN_Open(ZRN_dtANY, ZRN_ctANY, ZRN_DEMO_MODE, &h) != 0) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ZRN_CloseAll();
    return 0;
}
