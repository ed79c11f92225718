#pragma once
// The calibrator of a K-series device: loads the factory constants from the device's flash
// once (falling back to built-in defaults, with the reason kept), and converts raw stream
// samples to volts (kelvin for temperature channels). Each model supplies its constant table,
// its flash reads, its checks and its formula.
#include <cmath>
#include <cstdint>
#include <vector>

#include "conversion/CalibrationStrategy.h"

class CalibrationDevice;
class LibraryConfigurations;
struct ChannelList;

class KSeriesCalibrator : public CalibrationStrategy {
  public:
    ~KSeriesCalibrator() override = default;

    // One sample of channel channelIndex: numBytes 2 is a 16-bit data word, 4 a K8 24-bit
    // analog code in a 32-bit integer, both in host order. Returns -9999.0 for a sample of a
    // dummy scan, the raw code for non-analog channels and in binary mode. Throws 1269 for
    // another length, 1320 for 0xFFFF leading a scan whose first channel can return it, 1250
    // for a channel with no calibration set.
    virtual double CalibrateSample(const unsigned char* raw, int numBytes,
                                   const ChannelList* channels, unsigned channelIndex);
    // Puts the built-in constants in place and records reason as the cause.
    virtual void LoadDefaultCal(int reason) = 0;
    // Reads the constants from flash; 0 or the first failing exchange's code (constants
    // unchanged then).
    virtual int LoadCalFromDevice(CalibrationDevice& device) = 0;
    // Checks every constant in use against its limits, logging each failure.
    virtual bool AllValuesOk(CalibrationDevice& device) = 0;
    virtual void ConfigsInit(LibraryConfigurations& configuration);
    // Converts a raw code in place with the constants of the channel's set; 1250 for a
    // channel with no constants.
    virtual void ApplyCalF(float* value, unsigned address, unsigned gainIndex,
                           unsigned resolutionIndex);

    // Loads the constants (device, or defaults with the reason); 1221 when even the defaults
    // fail their check.
    void InitializeKSeries(CalibrationDevice& device);
    void LogCalLoadError(int code, CalibrationDevice& device, const char* context);

    bool ConvertsAIN14() const { return convertAIN14_; }
    bool IsAINBinary() const { return ainBinary_; }

  protected:
    // Every model's formula in one shape, with the constants of one channel looked up once:
    // x = code × scale, d = x − center, y = |d| × (d < 0 ? nSlope : pSlope) + intercept,
    // result = y × gain + offset. A straight line has center 0 and equal slopes (codes are
    // never negative). No branch on the code: a scan of noisy codes costs no mispredictions.
    struct ChannelPlan {
        double scale = 1;
        double center = 0;
        double pSlope = 1, nSlope = 1;
        double intercept = 0;
        double gain = 1, offset = 0;
    };
    static float Apply(const ChannelPlan& plan, float code) {
        const double d = code * plan.scale - plan.center;
        const double slope = d < 0 ? plan.nSlope : plan.pSlope;
        const double y = std::fabs(d) * slope + plan.intercept;
        return static_cast<float>(y * plan.gain + plan.offset);
    }
    // The plan of an analog channel (address below 1000); throws 1250 for one the model has
    // no constants for.
    virtual ChannelPlan PlanChannel(unsigned address, unsigned gainIndex) const = 0;

    KSeriesCalibrator();
    // Forgets the channels' looked-up constants; the models call it whenever theirs change.
    void ConstantsChanged() { plans_.clear(); }
    // Logs a failed exchange (context names the step) and returns its code.
    int FailedExchange(int code, CalibrationDevice& device, const char* context);

    bool convertAIN14_ = false;
    bool ainBinary_ = false;
    bool autoRecoveryDetectionDisabled_ = false;
    bool inDummyScan_ = false;

  private:
    // Plans of the stream's channels by channel index, each valid for the address and range
    // it was made for (constants never change once loaded; a new channel list replans).
    struct CachedPlan {
        uint32_t address = UINT32_MAX;
        uint32_t gainIndex = UINT32_MAX;
        ChannelPlan plan;
    };
    // CalibrateSample off its common path: every step, the errors, dummy scans, planning.
    double CalibrateSampleFully(const unsigned char* raw, int numBytes, const ChannelList* channels,
                                unsigned channelIndex);
    bool IsDummySample(bool allOnes, uint32_t address, unsigned channelIndex);
    const ChannelPlan& Replan(uint32_t address, uint32_t gainIndex, unsigned channelIndex);
    std::vector<CachedPlan> plans_;
};
