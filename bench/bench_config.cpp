// Cost of reading configuration keys through the C interface (goal: <= 200 ns per call).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "CorvaneM.h"
#include "services/LibraryConfigurations.h"

namespace {

// The library directory is a fresh temporary one, so no installed start-up file is read.
void UseTemporaryLibraryDir() {
    static const std::string dir = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zrn-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern + "/";
    }();
    setenv("ZRN_LIBRARY_DIR", dir.c_str(), 1);
}

void ReadKey(benchmark::State& state, const char* key) {
    UseTemporaryLibraryDir();
    double value = 0;
    if (ZRN_ReadLibraryConfigS(key, &value) != 0) state.SkipWithError("read failed");
    for (auto _ : state) {
        ZRN_ReadLibraryConfigS(key, &value);
        benchmark::DoNotOptimize(value);
    }
}

void BM_ReadLibraryConfigS_Integer(benchmark::State& s) {
    ReadKey(s, ZRN_SEND_RECEIVE_TIMEOUT_MS);
}
void BM_ReadLibraryConfigS_Boolean(benchmark::State& s) {
    ReadKey(s, ZRN_STREAM_AUTO_RECOVERY);
}
void BM_ReadLibraryConfigS_Real(benchmark::State& s) {
    ReadKey(s, ZRN_STREAM_SLEEP_FACTOR);
}
void BM_ReadLibraryConfigS_LongKeyLowerCase(benchmark::State& s) {
    ReadKey(s, "zrn_stream_digital_auto_recovery_error_detection_disabled");
}
void BM_ReadLibraryConfigS_Version(benchmark::State& s) {
    ReadKey(s, ZRN_LIBRARY_VERSION);
}

// The registry's typed getter that library code uses, without the export frame.
void BM_GetInt(benchmark::State& state) {
    UseTemporaryLibraryDir();
    auto config = LibraryConfigurations::GetInstance();
    for (auto _ : state) benchmark::DoNotOptimize(config->GetInt(ZRN_SEND_RECEIVE_TIMEOUT_MS));
}

BENCHMARK(BM_ReadLibraryConfigS_Integer);
BENCHMARK(BM_ReadLibraryConfigS_Integer)->Threads(2);
BENCHMARK(BM_ReadLibraryConfigS_Boolean);
BENCHMARK(BM_ReadLibraryConfigS_Real);
BENCHMARK(BM_ReadLibraryConfigS_LongKeyLowerCase);
BENCHMARK(BM_ReadLibraryConfigS_Version);
BENCHMARK(BM_GetInt);

}  // namespace

BENCHMARK_MAIN();
