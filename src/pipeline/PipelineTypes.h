#pragma once
// Codes the pipeline passes around. Data types and directions stay plain ints: callers hand in
// arbitrary numbers that are validated where they enter (an unscoped enum holding a value
// outside its enumerators would be undefined).
#include <cstdint>

using ZRN_DataType = int;    // ZRN_UINT16 ... ZRN_BYTE of CorvaneM.h
using ZRN_Direction = int;   // ZRN_READ (0) or ZRN_WRITE (1)
using ZRN_EndianMode = int;  // 0: convert between host order and big-endian; 1: bytes as given

// The packet operation chosen for an intent. Fixed underlying type, so any int converts
// safely and out-of-range kinds can be refused with 1221.
enum ZRN_OperationType : int {
    FEEDBACK = 0,
    CHUNKED_FEEDBACKS = 1,
    SINGLE_DIRECTION = 2,
    SIMULATED_FEEDBACK = 3,
    DEMO = 4
};

namespace zrn {

// Characters of a string register; the register spans 50 bytes (25 registers).
constexpr int kStringMaxNumValues = 49;
// The device type of the software-only demo device.
constexpr int kDemoDeviceType = -4;
// Split limit used for an intent bound to no device.
constexpr int kDefaultMaxBytes = 62;
// A Feedback frame carries its register count in one byte.
constexpr int kMaxFeedbackFrameRegisters = 255;

}  // namespace zrn
