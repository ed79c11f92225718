#pragma once
// Register exchanges of the stream code: a list of frames sent as one request to a device.
#include <memory>
#include <vector>

class IntentTarget;

struct StreamFrame {
    int address;
    int type;       // ZRN_UINT32, ZRN_FLOAT32, ...
    int direction;  // ZRN_READ or ZRN_WRITE
    double value;   // written, or read back
};

class StreamRegisterIO {
  public:
    // One request: Feedback and chunked Feedbacks allowed, no single-direction packets, no
    // condensing into arrays. Throws the request's code.
    static void Execute(const std::shared_ptr<IntentTarget>& device,
                        std::vector<StreamFrame>& frames, bool checkDeviceValidity = true);
    static double Read(const std::shared_ptr<IntentTarget>& device, int address, int type);
    static void Write(const std::shared_ptr<IntentTarget>& device, int address, int type,
                      double value);
    // One read frame of `count` values of `type` at `address` (a register that yields a new
    // value on every read, such as a device's stream data, is read as one frame).
    static void ReadArray(const std::shared_ptr<IntentTarget>& device, int address, int type,
                          int count, double* values);
};
