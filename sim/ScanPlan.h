// What one scan of a stream does, built from the scan list when the stream is enabled: the data
// words each entry delivers and the stream-outs it plays, in scan-list order.
//
// Data words: an analog input gives its converter code (16 bits; never 0xFFFF); on a K8 all
// inputs AIN0-AIN7 together give one 12-word block of 24-bit codes, bit-transposed in three
// groups of 8 bytes, where the first of them stands in the list; STREAM_CLOCK_LOW/HIGH give the
// scan's time in ticks of the 40 MHz scan clock, STREAM_SCAN_COUNTER the scan number (low 16
// bits); any other register gives its 16-bit word. Entries 4800-4803 play stream-out n and
// give no data. Signals run on the scan clock: scan k samples at k / rate seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "AnalogCodec.h"
#include "DataType.h"
#include "SignalModel.h"

namespace zrnsim {

class SimDevice;

// Plays stream-out slot n in the current scan.
class StreamOutPlayer {
  public:
    virtual ~StreamOutPlayer() = default;
    virtual void Play(int slot) = 0;
};

class ScanPlan {
  public:
    // Interprets a scan list; an entry the device cannot scan gives nothing and sets *badIndex
    // to its place in the list. The caller holds the device's mutex.
    static std::optional<ScanPlan> Build(const SimDevice& device, const std::vector<int>& list,
                                         int* badIndex);

    int WordsPerScan() const { return words_; }
    bool PlaysStreamOuts() const { return playsStreamOuts_; }

    // Writes scan k's WordsPerScan() data words to out and plays its stream-outs. period is in
    // scan-clock ticks. The caller holds the device's mutex.
    void Scan(SimDevice& device, const AnalogCodec& codec, uint64_t k, uint32_t period,
              uint16_t* out, StreamOutPlayer& player);

  private:
    struct Source {  // an analog input as the stream samples it
        int address;
        float range;
        SignalModel model;  // a copy: noise restarts with every stream
        int loopbackAddress;
        DataType loopbackType;
    };
    enum class Kind { kAnalog, kK8Block, kRegister, kClockLow, kClockHigh, kScanCounter, kPlay };
    struct Entry {
        Kind kind;
        int address;  // register; stream-out slot for kPlay
        int source;   // index into sources_ (kAnalog)
    };

    double Value(SimDevice& device, Source& source, double seconds);
    void K8Block(SimDevice& device, const AnalogCodec& codec, uint64_t k, double seconds,
                 uint16_t* out);

    std::vector<Entry> entries_;
    std::vector<Source> sources_;
    std::vector<Source> k8Inputs_;  // AIN0-AIN7 of a K8 scan with an analog block
    int words_ = 0;
    bool playsStreamOuts_ = false;
};

}  // namespace zrnsim
