#pragma once
// Internal register access for the library's own users (attribute loading, streams,
// calibration): raw register bytes by frame, and typed host arrays at one address. They
// return the pipeline's code; a missing device or null argument is thrown (1272).
#include <cstdint>
#include <memory>

#include "pipeline/PipelineTypes.h"

class IntentTarget;
class UserIntent;

// Reads `count` frames of registerCounts[i] registers at addresses[i] into out: 2 x registers
// bytes per frame, in frame order, big-endian as received. The intent form uses the caller's
// intent (bound to a device or connection, with its constraints); the device form binds a
// new intent with default constraints.
int ZRN_FrameBasedReadBytes(UserIntent* intent, int count, const int* addresses,
                            const int* registerCounts, unsigned char* out);
int ZRN_FrameBasedReadBytes(const std::shared_ptr<IntentTarget>& device, int count,
                            const int* addresses, const int* registerCounts, unsigned char* out);

// One frame of `registers` registers at address: writes `bytes` or reads into them. Mode 0
// converts each value of `width` registers between host order and big-endian; mode 1 passes
// bytes as they are.
int ZRN_SingleOperationWithEndianness(const std::shared_ptr<IntentTarget>& device,
                                      ZRN_Direction direction, int address, int registers,
                                      ZRN_EndianMode mode, int width, unsigned char* bytes);

// Typed forms: count host values from address (value i at address + i x registers per value).
int ZRN_Read(const std::shared_ptr<IntentTarget>& device, int address, int count, uint16_t* out);
int ZRN_Read(const std::shared_ptr<IntentTarget>& device, int address, int count, uint32_t* out);
int ZRN_Read(const std::shared_ptr<IntentTarget>& device, int address, int count, int32_t* out);
int ZRN_Read(const std::shared_ptr<IntentTarget>& device, int address, int count, float* out);
int ZRN_Write(const std::shared_ptr<IntentTarget>& device, int address, int count,
              const uint16_t* values);
int ZRN_Write(const std::shared_ptr<IntentTarget>& device, int address, int count,
              const uint32_t* values);
int ZRN_Write(const std::shared_ptr<IntentTarget>& device, int address, int count,
              const int32_t* values);
int ZRN_Write(const std::shared_ptr<IntentTarget>& device, int address, int count,
              const float* values);
