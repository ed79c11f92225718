// Arbitrary bytes received on a stream connection, cut into packets of the stream's length:
// the header check, the decoding of the data words (K8 analog blocks and recovery markers
// across packets, a burst's padding) and the bucket with its dummy-scan expansion must read
// and write nothing outside their buffers and fail only with an error code.
//
// Input: byte 0 chooses the device type, the scan list, the data words per packet, a burst
// and auto-recovery; byte 1 bit 0 repairs each packet's transaction ID, protocol, length and
// function so that the data path is reached; the rest is the received bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "CorvaneM.h"
#include "FuzzLibraryDir.h"
#include "conversion/CalibrationDevice.h"
#include "conversion/CalibratorFactory.h"
#include "services/LibraryConfigurations.h"
#include "stream/StreamBucket.h"
#include "stream/StreamHeaderCheck.h"
#include "stream/StreamPacket.h"
#include "stream/StreamPacketDecoder.h"

namespace {

// A device whose flash cannot be read: the calibrator takes its default constants.
class NoFlash : public CalibrationDevice {
  public:
    int GetHandle() const override { return 1; }
    int Addresses(int, const int*, const int*, const int*, const int*, double*, int*) override {
        return ZRNE_NO_RESPONSE_BYTES_RECEIVED;
    }
};

// Scan lists: plain inputs, counters, repeated and scattered K8 inputs.
const std::vector<std::vector<uint32_t>> kLists = {
    {0}, {0, 4898}, {0, 2, 4, 6, 8, 10, 12, 14}, {4898, 0, 4897, 2, 0}};
const int kWordsPerPacket[] = {1, 2, 3, 12, 13, 24, 40, 250};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zrnfuzz::UseTemporaryLibraryDir();
    // Straight to the default constants: a flash that never answers is not retried.
    LibraryConfigurations::GetInstance()->Update(ZRN_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int deviceType = (data[0] & 1) ? ZRN_dtK8 : ZRN_dtK7;
    const std::vector<uint32_t>& addresses = kLists[(data[0] >> 1) & 3];
    const int words = kWordsPerPacket[(data[0] >> 3) & 7];
    const uint32_t burst = (data[0] & 0x40) ? 37 : 0;
    const bool expand = (data[0] & 0x80) != 0;
    const bool repair = (data[1] & 1) != 0;

    ChannelList channels;
    channels.numChannels = static_cast<uint32_t>(addresses.size());
    channels.posChannels = addresses;
    channels.gainIndices.assign(addresses.size(), 0);
    channels.resolutionIndices.assign(addresses.size(), 1);
    NoFlash flash;
    std::unique_ptr<KSeriesCalibrator> calibrator = CreateKSeriesCalibrator(deviceType, flash);

    const int packetLength = StreamPacket::kHeaderBytes + 2 * words;
    StreamHeaderCheck check(packetLength, 1);
    StreamPacketDecoder decoder(deviceType, &channels, calibrator.get(), words, burst, 1);
    StreamBucket bucket(channels.numChannels, 1000, 4096, expand, 1);
    // Buffers of exactly their size, so that any access past them is caught.
    auto packet = std::make_unique<unsigned char[]>(static_cast<size_t>(packetLength));
    auto values = std::make_unique<double[]>(decoder.MaxValues());
    auto out = std::make_unique<double[]>(64);

    uint16_t tid = 0;
    for (size_t at = 2; at + static_cast<size_t>(packetLength) <= size; at += packetLength) {
        std::memcpy(packet.get(), data + at, static_cast<size_t>(packetLength));
        if (repair) {
            const unsigned length = static_cast<unsigned>(packetLength - 6);
            const unsigned char header[8] = {static_cast<unsigned char>(tid >> 8),
                                             static_cast<unsigned char>(tid),
                                             0,
                                             0,
                                             static_cast<unsigned char>(length >> 8),
                                             static_cast<unsigned char>(length),
                                             1,
                                             StreamPacket::kFeedbackFunction};
            std::memcpy(packet.get(), header, sizeof header);
            ++tid;
        }
        try {
            if (!check.Accept(packet.get())) continue;
            const StreamPacketDecoder::Result r = decoder.Decode(packet.get(), values.get());
            if (r.count < 0 || static_cast<size_t>(r.count) > decoder.MaxValues()) __builtin_trap();
            bucket.AddSamples(r.count, values.get(), r.deviceBacklog, r.skippedScans, r.status);
            int deviceBacklog = 0, status = 0, libraryBacklog = 0;
            bucket.AccessDataAvailable(64, out.get(), &deviceBacklog, &status, &libraryBacklog);
        } catch (int) {
            return 0;  // the stream ends with a code
        }
    }
    return 0;
}
