// Raw-to-volts conversion of stream samples (goal ≤ 5 ns per sample): each model's calibrator
// converting a buffer of scans, as the stream's data path calls it, against the bare two-slope
// arithmetic inline as the anchor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "CorvaneM.h"
#include "conversion/CalibrationDevice.h"
#include "conversion/CalibratorFactory.h"
#include "conversion/ChannelList.h"
#include "services/LibraryConfigurations.h"

namespace {

// A device with no flash to offer: the calibrators run on their defaults, which convert at the
// same cost as a device's own constants.
class NoFlashDevice : public CalibrationDevice {
  public:
    int GetHandle() const override { return 1; }
    int Addresses(int, const int*, const int*, const int*, const int*, double*, int*) override {
        return ZRNE_DEVICE_NOT_FOUND;
    }
};

constexpr int kScans = 512;

std::unique_ptr<KSeriesCalibrator> Defaults(int type) {
    LibraryConfigurations::GetInstance()->Update(ZRN_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS, 0);
    NoFlashDevice device;
    return CreateKSeriesCalibrator(type, device);
}

// Analog channels AIN0, AIN2, ... with ranges cycling through the model's table; samples are
// codes spread over the converter's span (no 0xFFFF: that word marks dummy scans).
void BM_CalibrateSample(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    const int numBytes = type == ZRN_dtK8 ? 4 : 2;
    const uint32_t ranges = type == ZRN_dtK8 ? 11 : type == ZRN_dtK7 ? 4 : 1;
    auto cal = Defaults(type);
    ChannelList list;
    list.numChannels = 8;
    for (uint32_t i = 0; i < list.numChannels; ++i) {
        list.posChannels.push_back(type == ZRN_dtK4 ? 2 * (i % 4) : 2 * i);
        list.gainIndices.push_back(i % ranges);
        list.resolutionIndices.push_back(1);
    }
    std::vector<unsigned char> raw(static_cast<size_t>(kScans) * list.numChannels * numBytes);
    for (size_t s = 0; s < raw.size() / numBytes; ++s) {
        uint32_t code = static_cast<uint32_t>((s * 7919) % 65000);
        if (numBytes == 4) code <<= 8;
        if (numBytes == 2) {
            uint16_t word = static_cast<uint16_t>(code);
            std::memcpy(&raw[s * 2], &word, 2);
        } else {
            std::memcpy(&raw[s * 4], &code, 4);
        }
    }
    const size_t samples = raw.size() / numBytes;
    for (auto _ : state) {
        double sum = 0;
        unsigned channel = 0;
        for (size_t s = 0; s < samples; ++s) {
            sum += cal->CalibrateSample(&raw[s * numBytes], numBytes, &list, channel);
            if (++channel == list.numChannels) channel = 0;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(samples));
}
BENCHMARK(BM_CalibrateSample)->Arg(ZRN_dtK4)->Arg(ZRN_dtK7)->Arg(ZRN_dtK8);

// The anchor: the K7 two-slope formula on the same kind of buffer with no calibrator around it.
void BM_TwoSlopesInline(benchmark::State& state) {
    std::vector<uint16_t> codes(static_cast<size_t>(kScans) * 8);
    for (size_t s = 0; s < codes.size(); ++s) codes[s] = static_cast<uint16_t>((s * 7919) % 65000);
    const float pSlope = 3.1580578e-4f, nSlope = -3.1580581e-4f, center = 33523.0f;
    for (auto _ : state) {
        double sum = 0;
        for (uint16_t code : codes) {
            const double v = code;
            sum += static_cast<float>(v >= center ? (v - center) * pSlope : (center - v) * nSlope);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(codes.size()));
}
BENCHMARK(BM_TwoSlopesInline);

}  // namespace

BENCHMARK_MAIN();
