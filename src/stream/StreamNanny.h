/*
 * Abstract interface of a device's stream manager: start, stop and abort, waiting and non-waiting
 * data reads, read size, an optional callback, and calibration and receive-buffer queries. Every
 * method is pure virtual, and the destructor is virtual so owners can delete through this base.
 */
#pragma once
// The per-device stream manager: what the device object and the registry see of it.
class StreamNanny {
  public:
    virtual ~StreamNanny() = default;
    virtual void SetScansPerRead(int scansPerRead) = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual void ForceAbort() = 0;
    virtual bool IsUsingDefaultCalibration() = 0;
    virtual int GetReasonUsingDefaultValues() = 0;
    virtual void GetData(double* data, int* deviceScanBacklog, int* libraryScanBacklog) = 0;
    virtual void GetData(int numScans, double* data, int* deviceScanBacklog,
                         int* libraryScanBacklog) = 0;
    virtual void GetDataNoWait(int numScans, double* data, int* deviceScanBacklog,
                               int* libraryScanBacklog) = 0;
    virtual void SetCallback(void (*callback)(void*), void* argument) = 0;
    virtual void GetHostReceiveBuffer(unsigned int* receiveBufferSize,
                                      unsigned int* receiveBufferBacklog) = 0;
};
