// Register constants: loading the shipped constants file, loading a generated file of 5,000
// ranged registers, and resolving a name (ranged and plain) with ZRN_NameToAddress.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "CorvaneM.h"
#include "constants/ModbusInterpreter.h"

namespace fs = std::filesystem;

namespace {

// A function-local static, empty until main stores the temporary directory in it; every path below
// is built by plain concatenation onto it, so it must hold its trailing slash.
std::string& LibraryDir() {
    static std::string dir;
    return dir;
}

std::string ShippedFile() {
    return LibraryDir() + "zrn_constants.json";
}

// 5,000 registers, each a ranged name of 8 UINT16 elements with a ranged alternative name:
// 320,000 names in the index.
std::string GeneratedFile() {
    const std::string path = LibraryDir() + "generated_5000.json";
    // The file is written once per directory and reused after that; since this runs as an argument
    // before the timing loop, writing it is never part of the measured time.
    if (fs::exists(path)) return path;
    std::ofstream out(path);
    out << "{\"registers\": [\n";
    for (int i = 0; i < 5000; ++i) {
        out << (i ? ",\n" : "") << "{\"address\": " << i * 8 << ", \"name\": \"BLOCK" << i
            << "_CH#(0:7)\", \"type\": \"UINT16\", \"devices\": [\"K7\", {\"device\": \"K8\", "
            << "\"fwmin\": 1.01}], \"altnames\": [\"B" << i << "_#(0:7)\"]}";
    }
    // The stream closes when the function returns, so the file is complete before any load reads
    // it.
    out << "\n]}\n";
    return path;
}

void LoadRegisterHalf(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        ModbusInterpreter::GetInterpreter(Interpreter::LOAD_NOW_AND_WAIT, path.c_str());
    }
}

void BM_LoadShippedFile(benchmark::State& state) {
    LoadRegisterHalf(state, ShippedFile());
}
// Process CPU time counts every thread of the process, so work the load does on other threads is
// included.
BENCHMARK(BM_LoadShippedFile)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Both halves, as ZRN_LoadConstantsFromFile does it.
void BM_LoadShippedFileBothHalves(benchmark::State& state) {
    const std::string path = ShippedFile();
    for (auto _ : state) benchmark::DoNotOptimize(ZRN_LoadConstantsFromFile(path.c_str()));
}
BENCHMARK(BM_LoadShippedFileBothHalves)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_LoadGenerated5000Registers(benchmark::State& state) {
    LoadRegisterHalf(state, GeneratedFile());
}
BENCHMARK(BM_LoadGenerated5000Registers)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void NameToAddress(benchmark::State& state, const char* name) {
    // The shipped file is loaded once before timing, so each iteration measures only the name
    // lookup.
    ModbusInterpreter::GetInterpreter(Interpreter::LOAD_NOW_AND_WAIT, ShippedFile().c_str());
    int address = 0;
    int type = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZRN_NameToAddress(name, &address, &type));
        benchmark::DoNotOptimize(address);
    }
}

void BM_NameToAddressRanged(benchmark::State& state) {
    NameToAddress(state, "AIN5");
}
BENCHMARK(BM_NameToAddressRanged);

void BM_NameToAddressRangedWithSuffix(benchmark::State& state) {
    NameToAddress(state, "STREAM_OUT3_BUFFER_F32");
}
BENCHMARK(BM_NameToAddressRangedWithSuffix);

void BM_NameToAddressPlain(benchmark::State& state) {
    NameToAddress(state, "STREAM_SETTLING_US");
}
BENCHMARK(BM_NameToAddressPlain);

}  // namespace

// Everything is read from a temporary library directory holding a copy of the shipped file.
int main(int argc, char** argv) {
    std::string dir = (fs::temp_directory_path() / "zrn-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) return 1;
    // The trailing slash is required because ShippedFile and GeneratedFile append file names
    // directly.
    LibraryDir() = dir + "/";
    // Set before any benchmark runs, so the library reads this directory and no installed one.
    setenv("ZRN_LIBRARY_DIR", LibraryDir().c_str(), 1);
    // The directory was just created and is empty, so the copy cannot meet an existing file; a
    // failed copy throws and ends the run before any benchmark.
    fs::copy_file(std::string(ZRN_SOURCE_DIR) + "/data/zrn_constants.json", ShippedFile());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // The error-code overload keeps a failed removal from throwing; the generated file is removed
    // with the directory.
    fs::remove_all(dir, ec);
    return 0;
}
