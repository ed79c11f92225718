#pragma once
// The calibrator of a K-series device: loads the factory constants from the device's flash
// once (falling back to built-in defaults, with the reason kept), and converts raw stream
// samples to volts (kelvin for temperature channels). Each model supplies its constant table,
// its flash reads, its checks and its formula.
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
    // Converts a raw code in place with the constants of the channel's set.
    virtual void ApplyCalF(float* value, unsigned address, unsigned gainIndex,
                           unsigned resolutionIndex) = 0;

    // Loads the constants (device, or defaults with the reason); 1221 when even the defaults
    // fail their check.
    void InitializeKSeries(CalibrationDevice& device);
    void LogCalLoadError(int code, CalibrationDevice& device, const char* context);

    bool ConvertsAIN14() const { return convertAIN14_; }
    bool IsAINBinary() const { return ainBinary_; }

  protected:
    KSeriesCalibrator();
    // Logs a failed exchange (context names the step) and returns its code.
    int FailedExchange(int code, CalibrationDevice& device, const char* context);

    bool convertAIN14_ = false;
    bool ainBinary_ = false;
    bool autoRecoveryDetectionDisabled_ = false;
    bool inDummyScan_ = false;
};
