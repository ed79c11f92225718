/*
 * Decodes one stream packet at a time into calibrated values, keeping its channel position, the
 * partial K8 analog block and any unfinished recovery marker between calls. Decode checks the
 * stream type and status, derives the backlog, and then hands the data to ConvertK (one word per
 * channel) or ConvertK8. In ConvertK8 the first analog channel of a scan collects a 24-byte block,
 * and the analog channels after it read the same decoded codes. In burst mode, padding after the
 * last scan is removed last.
 */
#include "stream/StreamPacketDecoder.h"

#include "CorvaneM.h"
#include "conversion/KSeriesCalibrator.h"
#include "pipeline/TypeConverter.h"
#include "services/Logger.h"
#include "stream/StreamBucket.h"

namespace {
constexpr uint32_t kAnalogLimit = 600;  // K8 inputs below this travel in the analog block
constexpr int kBlockBytes = 24;
}  // namespace

// Example: a K8 with channels {0, 2, 4000} gives 1 + 12 = 13 words; any other device type gives
// one word per channel.
int StreamPacketDecoder::CountWordsPerScan(int deviceType, const ChannelList& channels) {
    if (deviceType != ZRN_dtK8) return static_cast<int>(channels.numChannels);
    int words = 0;
    bool analog = false;
    for (uint32_t address : channels.posChannels) {
        if (address >= 1000)
            ++words;
        else
            analog = true;
    }
    return words + (analog ? 12 : 0);
}

// burstValuesLeft_ is scans times channels, e.g. 100 scans of 3 channels gives 300.
StreamPacketDecoder::StreamPacketDecoder(int deviceType, const ChannelList* channels,
                                         KSeriesCalibrator* calibrator, int dataWordsPerPacket,
                                         uint32_t burstNumScans, int handle)
    : expectedType_(deviceType == ZRN_dtK8 ? StreamPacket::kTypeK8 : StreamPacket::kTypeK),
      channels_(channels),
      calibrator_(calibrator),
      dataWordsPerPacket_(dataWordsPerPacket),
      isBurst_(burstNumScans != 0),
      handle_(handle),
      wordsPerScan_(CountWordsPerScan(deviceType, *channels)),
      burstValuesLeft_(static_cast<uint64_t>(burstNumScans) * channels->numChannels) {
    // firstAnalog_ ends as the index of the first channel below kAnalogLimit. With no such channel
    // it equals numChannels, which channelIndex_ never reaches, so the block branch never runs.
    while (firstAnalog_ < channels->numChannels &&
           channels->posChannels[firstAnalog_] >= kAnalogLimit)
        ++firstAnalog_;
}

// A word yields at most one value, except a K8 analog block: 12 words give a value to every
// analog channel of the scan (a scan list may name an input more than once). A recovery
// marker gives one scan.
std::size_t StreamPacketDecoder::MaxValues() const {
    const std::size_t words = static_cast<std::size_t>(dataWordsPerPacket_);
    const std::size_t channels = channels_->numChannels;
    if (expectedType_ != StreamPacket::kTypeK8) return words + channels;
    // Up to words/12 + 2 blocks can complete or finish within one packet, and each emits at most
    // every channel. The last term is the marker's scan. Example: 100 words and 3 channels give
    // 100 + 10*3 + 3 = 133.
    return words + (words / 12 + 2) * channels + channels;
}

void StreamPacketDecoder::AdvanceChannel() {
    // Wraps after the last channel, so the position carries over into the next packet.
    if (++channelIndex_ >= channels_->numChannels) channelIndex_ = 0;
}

StreamPacketDecoder::Result StreamPacketDecoder::Decode(const unsigned char* packet,
                                                        double* values) {
    const StreamPacket::Header header = StreamPacket::Parse(packet);
    if (header.streamType != expectedType_) {
        ZrnLogf(ZRN_ERROR, handle_, "Unexpected stream type: %d, expected %d", header.streamType,
                expectedType_);
        throw ZRNE_UNKNOWN_ERROR;
    }
    // Statuses the receive path accepts pass through; any other non-zero status is thrown as its
    // own code.
    if (StreamPacket::IsDeviceStreamError(header.status)) throw static_cast<int>(header.status);
    Result result;
    result.status = header.status;
    result.skippedScans = header.status == ZRNE_STREAM_AUTO_RECOVERY_END ? header.additional : 0;
    // The K backlog field is divided by two bytes per channel: 120 with 3 channels gives 20 scans.
    // Zero channels give 0 rather than a division by zero.
    if (expectedType_ == StreamPacket::kTypeK)
        result.deviceBacklog = channels_->numChannels
                                   ? header.backlog / (2 * static_cast<int>(channels_->numChannels))
                                   : 0;
    else
        result.deviceBacklog = header.status == ZRNE_STREAM_AUTO_RECOVERY_END ? dataWordsPerPacket_
                                                                              : header.backlog * 16;
    const unsigned char* data = packet + StreamPacket::kHeaderBytes;
    const int count = expectedType_ == StreamPacket::kTypeK ? ConvertK(data, values)
                                                            : ConvertK8(data, header, values);
    // Padding is removed only in burst mode; otherwise every converted value is kept.
    result.count = isBurst_ ? DropBurstPadding(count, header.status, values) : count;
    return result;
}

// Each word is converted from big-endian to a host uint16 and passed to the calibrator as its two
// bytes, with the current channel. The method always yields dataWordsPerPacket_ values.
int StreamPacketDecoder::ConvertK(const unsigned char* data, double* values) {
    for (int i = 0; i < dataWordsPerPacket_; ++i) {
        const uint16_t word = StreamPacket::U16(data + 2 * i);
        values[i] = calibrator_->CalibrateSample(reinterpret_cast<const unsigned char*>(&word), 2,
                                                 channels_, channelIndex_);
        AdvanceChannel();
    }
    return dataWordsPerPacket_;
}

// Each 8-byte third of the block is bit-transposed. Code k then takes byte k of the first group as
// its high byte, of the second as its middle byte and of the third as its low byte, giving eight
// 24-bit codes.
void StreamPacketDecoder::DecodeK8Block() {
    unsigned char groups[3][8];
    for (int g = 0; g < 3; ++g) TypeConverter::BitwiseTransposition_8x8(block_ + 8 * g, groups[g]);
    for (int k = 0; k < 8; ++k)
        codes_[k] = (static_cast<uint32_t>(groups[0][k]) << 16) |
                    (static_cast<uint32_t>(groups[1][k]) << 8) | groups[2][k];
}

int StreamPacketDecoder::ConvertK8(const unsigned char* data, const StreamPacket::Header& header,
                                   double* values) {
    const ChannelList& channels = *channels_;
    int count = 0;
    const int numBytes = 2 * dataWordsPerPacket_;
    bool markerSeen = false;
    // The loop walks bytes, not words, because the analog block is collected one byte at a time
    // and may end mid-packet.
    for (int b = 0; b < numBytes;) {
        // Marker bytes still owed, possibly by the previous packet, must each be 0xFF. They are
        // skipped without producing values.
        if (markerBytesLeft_ > 0) {
            if (data[b] != 0xFF) {
                ZrnLogf(ZRN_WARNING, handle_,
                        "During auto-recovery, expected scan arByteOffset [%u] to be 0xFF, but "
                        "was %x",
                        static_cast<unsigned>(b), data[b]);
                throw ZRNE_UNKNOWN_ERROR;
            }
            ++b;
            --markerBytesLeft_;
            continue;
        }
        // The marker starts at the word offset given by the header's backlog field, and only at a
        // scan boundary with no block half-filled. Example: 13 words per scan means 26 bytes of
        // 0xFF follow, and one dummy value is written per channel.
        if (header.status == ZRNE_STREAM_AUTO_RECOVERY_END && !markerSeen &&
            b / 2 == header.backlog && blockFill_ == 0) {
            // The marker replaces one whole scan, so the next data starts a scan.
            markerSeen = true;
            markerBytesLeft_ = 2 * wordsPerScan_;
            for (unsigned c = 0; c < channels.numChannels; ++c) values[count++] = ZRN_DUMMY_VALUE;
            continue;
        }
        // Only the first analog channel of a scan collects the block. blockFill_ persists between
        // calls, so a block split across two packets completes in the second.
        if (channelIndex_ == firstAnalog_ && channels.posChannels[channelIndex_] < kAnalogLimit) {
            block_[blockFill_++] = data[b++];
            if (blockFill_ < kBlockBytes) continue;
            blockFill_ = 0;
            DecodeK8Block();
            count = EmitAnalog(values, count);
            continue;
        }
        if (b + 1 >= numBytes) throw ZRNE_UNKNOWN_ERROR;  // a word never straddles packets
        const uint16_t word = StreamPacket::U16(data + b);
        values[count++] = calibrator_->CalibrateSample(
            reinterpret_cast<const unsigned char*>(&word), 2, channels_, channelIndex_);
        AdvanceChannel();
        b += 2;
        // Any analog channels that follow this channel reuse the codes already decoded for this
        // scan.
        count = EmitLaterAnalog(values, count);
    }
    return count;
}

// The value of the current (analog) channel from the scan's block, then those of the analog
// channels that follow it.
int StreamPacketDecoder::EmitAnalog(double* values, int count) {
    // The code index is the channel address halved, modulo 8; for example, address 6 reads code 3.
    const uint32_t code = codes_[channels_->posChannels[channelIndex_] / 2 % 8];
    values[count++] = calibrator_->CalibrateSample(reinterpret_cast<const unsigned char*>(&code), 4,
                                                   channels_, channelIndex_);
    AdvanceChannel();
    return EmitLaterAnalog(values, count);
}

// Analog channels after the first of a scan carry no data of their own: they read the block
// the first one collected.
int StreamPacketDecoder::EmitLaterAnalog(double* values, int count) {
    // Stops at firstAnalog_, whose block for the next scan must be collected first, or at a
    // channel at or above the limit.
    while (channelIndex_ != firstAnalog_ && channels_->posChannels[channelIndex_] < kAnalogLimit) {
        const uint32_t code = codes_[channels_->posChannels[channelIndex_] / 2 % 8];
        values[count++] = calibrator_->CalibrateSample(
            reinterpret_cast<const unsigned char*>(&code), 4, channels_, channelIndex_);
        AdvanceChannel();
    }
    return count;
}

// Past the burst's last scan the device pads the packet with dummy values: they are dropped.
int StreamPacketDecoder::DropBurstPadding(int count, int status, double* values) {
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        const bool dummy = StreamBucket::IsDummy(values[i]);
        // Dummies are dropped only once the burst's values are used up and the packet reports the
        // burst complete. Example: with 2 values left, 5 values ending in 3 dummies keep the first
        // 2.
        if (dummy && burstValuesLeft_ == 0 && status == ZRNE_STREAM_BURST_COMPLETE) continue;
        if (burstValuesLeft_ > 0) --burstValuesLeft_;
        values[kept++] = values[i];
    }
    return kept;
}
