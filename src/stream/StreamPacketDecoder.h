#pragma once
// Turns the bytes of one auto-response stream packet into calibrated values: the stream
// header's checks, the data words of each channel in turn, the K8 analog block (which may
// straddle packets), the K8 recovery marker and the padding after a burst's last scan. Keeps
// its place in the scan across packets. No I/O, no locks, nothing allocated per packet.
#include <cstddef>
#include <cstdint>

#include "conversion/ChannelList.h"
#include "stream/StreamPacket.h"

class KSeriesCalibrator;

class StreamPacketDecoder {
  public:
    struct Result {
        int count = 0;          // values written
        int deviceBacklog = 0;  // device scan backlog reported by the packet
        int skippedScans = 0;   // with status 2941: scans the device skipped
        int status = 0;         // the packet's status (never a device stream error)
    };

    StreamPacketDecoder(int deviceType, const ChannelList* channels, KSeriesCalibrator* calibrator,
                        int dataWordsPerPacket, uint32_t burstNumScans, int handle);

    // packet: 16 header bytes and dataWordsPerPacket data words whose Modbus header passed.
    // values: room for MaxValues(). Throws 1221 for a wrong stream type or a bad recovery
    // marker, a device stream error status as itself, and the calibrator's codes.
    Result Decode(const unsigned char* packet, double* values);

    std::size_t MaxValues() const;
    // Data words of one scan: one per channel; on a K8 the analog inputs take 12 together.
    int WordsPerScan() const { return wordsPerScan_; }
    static int CountWordsPerScan(int deviceType, const ChannelList& channels);

  private:
    int ConvertK(const unsigned char* data, double* values);
    int ConvertK8(const unsigned char* data, const StreamPacket::Header& header, double* values);
    void AdvanceChannel();
    void DecodeK8Block();
    int EmitAnalog(double* values, int count);
    int EmitLaterAnalog(double* values, int count);
    int DropBurstPadding(int count, int status, double* values);

    const int expectedType_;
    const ChannelList* channels_;
    KSeriesCalibrator* calibrator_;
    const int dataWordsPerPacket_;
    const bool isBurst_;
    const int handle_;
    const int wordsPerScan_;
    unsigned channelIndex_ = 0;
    uint64_t burstValuesLeft_;
    // K8: the analog block of the current scan, its fill, and its eight 24-bit codes once
    // complete (the first analog channel of a scan collects it, the others read the codes).
    unsigned firstAnalog_ = 0;
    unsigned char block_[24] = {};
    int blockFill_ = 0;
    uint32_t codes_[8] = {};
    int markerBytesLeft_ = 0;
};
