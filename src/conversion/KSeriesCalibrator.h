#pragma once
// Converts raw stream samples of a K-series device. This version converts with the nominal
// constants of each model; loading the device's own constants from flash replaces it.
#include "conversion/CalibrationStrategy.h"
#include "conversion/ChannelList.h"

class KSeriesCalibrator : public CalibrationStrategy {
  public:
    explicit KSeriesCalibrator(int deviceType);
    // One sample of channel channelIndex: raw holds numBytes (2: a 16-bit word in host order;
    // 4: a K8 24-bit code in a 32-bit host integer). Analog inputs (address < 1000) become
    // volts unless binary mode is set; other addresses return the raw code. 1269 for another
    // length; 1320 for 0xFFFF in a first channel that can return it.
    virtual double CalibrateSample(const unsigned char* raw, int numBytes,
                                   const ChannelList* channelList, unsigned channelIndex);

  protected:
    virtual double ApplyCal(double code, unsigned address, unsigned gainIndex) const;

    int deviceType_;
    bool ainBinary_ = false;
    bool autoRecoveryDetectionDisabled_ = false;
    bool inDummyScan_ = false;
};
