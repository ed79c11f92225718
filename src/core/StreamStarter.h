#pragma once
// Stream start, stop and restart on an open device: argument checks, the scan-list
// classification, the configuration registers in one Feedback exchange, the scan-rate
// read-back and the construction of the stream manager. Each call holds the device's
// stream lock throughout.
#include <memory>

class ZRNDev;

class StreamStarter {
  public:
    // Returns 0, or 203 when the stream runs on default calibration constants.
    static int StreamStart(int handle, int scansPerRead, int numAddresses, const int* scanList,
                           unsigned burstNumScans, double* scanRate);
    static void StreamStop(int handle);
    static void StreamRestart(int handle);
};
