#pragma once
// What a calibrator needs of a device: its handle (for the log) and one request of frames,
// which for the frame counts used here fits one Feedback exchange. A narrow interface so that
// the calibrators sit below the device object and the stream manager.
#include <memory>

class IntentTarget;

class CalibrationDevice {
  public:
    virtual ~CalibrationDevice() = default;
    virtual int GetHandle() const = 0;
    // Frame i reads or writes (directions[i]) counts[i] values of types[i] at addresses[i].
    // values holds the written values and receives the read ones, frame after frame. Returns
    // 0 or the failure code; on a device-reported failure *errorAddress names the register.
    virtual int Addresses(int numFrames, const int* addresses, const int* types,
                          const int* directions, const int* counts, double* values,
                          int* errorAddress) = 0;
};

// The device reached through the request pipeline (an open device of the registry).
class PipelineCalibrationDevice final : public CalibrationDevice {
  public:
    PipelineCalibrationDevice(std::shared_ptr<IntentTarget> target, int handle);
    int GetHandle() const override { return handle_; }
    int Addresses(int numFrames, const int* addresses, const int* types, const int* directions,
                  const int* counts, double* values, int* errorAddress) override;

  private:
    std::shared_ptr<IntentTarget> target_;
    int handle_;
};
