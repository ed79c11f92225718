// Cost of ZRN_Log to the caller: with the log off (the default), and in CONTINUOUS mode from
// several threads while the writer thread empties the buffer into the file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "CorvaneM.h"
#include "lifecycle/SingletonDestroyerManager.h"
#include "services/LibraryConfigurations.h"

namespace {

void SetMode(int mode) {
    LibraryConfigurations::GetInstance()->Update(ZRN_DEBUG_LOG_MODE, int64_t{mode});
}

void BM_LogOff(benchmark::State& state) {
    SetMode(ZRN_DEBUG_LOG_MODE_NEVER);
    for (auto _ : state) benchmark::DoNotOptimize(ZRN_Log(ZRN_INFO, "a message nobody keeps"));
}
BENCHMARK(BM_LogOff);

void BM_LogContinuous(benchmark::State& state) {
    if (state.thread_index() == 0) SetMode(ZRN_DEBUG_LOG_MODE_CONTINUOUS);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZRN_Log(ZRN_INFO, "stream 1: scan backlog 42, device backlog 0"));
    }
    if (state.thread_index() == 0) SetMode(ZRN_DEBUG_LOG_MODE_NEVER);
}
BENCHMARK(BM_LogContinuous)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace

// The log file goes to a temporary library directory, never to the installed one.
int main(int argc, char** argv) {
    std::string dir = (std::filesystem::temp_directory_path() / "zrn-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) return 1;
    setenv("ZRN_LIBRARY_DIR", (dir + "/").c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SingletonDestroyerManager::Teardown();  // the last write-out, before the directory goes
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
