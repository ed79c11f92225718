/*
 * Runs one-shot register reads and writes on a device. Each call builds a UserIntent with default
 * constraints and adds frames pointing at zero-filled buffers that the intent takes ownership of.
 * It then prepares and executes the intent through ZRPipeline and copies the response data into
 * the caller's buffer. Pipeline failures come back as return codes, while null arguments throw
 * before any exchange.
 */
#include "pipeline/SingleOperation.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "CorvaneM.h"
#include "pipeline/IntentTarget.h"
#include "pipeline/UserIntent.h"
#include "pipeline/ZRPipeline.h"

namespace {

// Prepares and executes an intent; the pipeline's failure becomes the returned code.
int Execute(UserIntent& intent) {
    try {
        // The split limit comes from the device's userMaxNumBytes; the error address is received
        // but dropped.
        ZRPipeline::PrepareIntent(&intent, intent.GetTarget()->GetDeviceFacts().userMaxNumBytes);
        int errorAddress = 0;
        ZRPipeline::ExecuteIntent(&intent, &errorAddress);
    } catch (int code) {
        return code;
    }
    return 0;
}

void CopyResponse(const UserIntent& intent, unsigned char* out, int expected) {
    // Copies at most expected bytes, and nothing for a negative count; e.g. 10 bytes available
    // with expected 6 copies 6.
    int n = std::min(expected, std::max(0, intent.GetNumResponseDataBytes()));
    if (n > 0) std::memcpy(out, intent.GetResponseDataBytes(), static_cast<std::size_t>(n));
}

// Reverses each `width`-register value in place (host order <-> big-endian) on hosts whose
// order differs from the wire's.
void SwapValues(unsigned char* bytes, int registers, int width) {
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    // The probe's first byte is 1 on a little-endian host; a width below 1 also leaves the bytes
    // untouched.
    if (first == 0 || width < 1) return;  // big-endian host: nothing to do
    const int valueBytes = 2 * width;
    // Only whole values are reversed: 3 registers of width 2 reverse bytes 0 to 3 and leave the
    // last register as it is.
    for (int at = 0; at + valueBytes <= 2 * registers; at += valueBytes)
        std::reverse(bytes + at, bytes + at + valueBytes);
}

template <class T>
int TypedOperation(const std::shared_ptr<IntentTarget>& device, ZRN_Direction direction,
                   int address, int count, T* values) {
    // Registers per value: 1 for uint16_t and 2 for the 32-bit types and float, so 3 floats become
    // 6 registers.
    constexpr int width = sizeof(T) / 2;
    return ZRN_SingleOperationWithEndianness(device, direction, address, count * width, 0, width,
                                             reinterpret_cast<unsigned char*>(values));
}

}  // namespace

int ZRN_FrameBasedReadBytes(UserIntent* intent, int count, const int* addresses,
                            const int* registerCounts, unsigned char* out) {
    if (!intent || !addresses || !registerCounts || !out) throw ZRNE_NULL_POINTER;
    if (!intent->HasDeviceOrConnection()) throw ZRNE_NULL_POINTER;
    int expected = 0;
    for (int i = 0; i < count; ++i) {
        // Each frame gets its own zero-filled buffer of 2 bytes per register; the Frame takes the
        // raw pointer, then the intent takes ownership of the buffer.
        std::unique_ptr<unsigned char[]> area(new unsigned char[2 * registerCounts[i]]());
        intent->AddFrame(Frame(addresses[i], area.get(), registerCounts[i], ZRN_READ));
        intent->PromiseToDelete(std::move(area));
        expected += 2 * registerCounts[i];
    }
    intent->SetDoCompressToArrays(false);
    int code = Execute(*intent);
    if (code == 0) CopyResponse(*intent, out, expected);
    return code;
}

int ZRN_FrameBasedReadBytes(const std::shared_ptr<IntentTarget>& device, int count,
                            const int* addresses, const int* registerCounts, unsigned char* out) {
    if (!device) throw ZRNE_NULL_POINTER;
    // The intent lives on the stack, so the frame buffers it owns are released when this call
    // returns.
    UserIntent intent;
    intent.SetDevice(device);
    ZRPipeline::SetDefaultConstraints(&intent);
    return ZRN_FrameBasedReadBytes(&intent, count, addresses, registerCounts, out);
}

int ZRN_SingleOperationWithEndianness(const std::shared_ptr<IntentTarget>& device,
                                      ZRN_Direction direction, int address, int registers,
                                      ZRN_EndianMode mode, int width, unsigned char* bytes) {
    if (!device || !bytes) throw ZRNE_NULL_POINTER;
    // The frame owns a big-endian copy; the caller's bytes change only by a read.
    std::unique_ptr<unsigned char[]> area(new unsigned char[2 * registers]());
    if (direction == ZRN_WRITE) {
        std::memcpy(area.get(), bytes, 2 * static_cast<std::size_t>(registers));
        // Mode 0 swaps the copy into big-endian order; mode 1 sends the caller's bytes as given.
        if (mode == 0) SwapValues(area.get(), registers, width);
    }
    UserIntent intent;
    intent.SetDevice(device);
    ZRPipeline::SetDefaultConstraints(&intent);
    intent.AddFrame(Frame(address, area.get(), registers, direction));
    intent.PromiseToDelete(std::move(area));
    int code = Execute(intent);
    // A write, or any failure, returns here without touching the caller's bytes.
    if (code != 0 || direction != ZRN_READ) return code;
    CopyResponse(intent, bytes, 2 * registers);
    // Read data arrives big-endian and is swapped back to host order in the caller's buffer.
    if (mode == 0) SwapValues(bytes, registers, width);
    return 0;
}

int ZRN_Read(const std::shared_ptr<IntentTarget>& d, int a, int n, uint16_t* out) {
    return TypedOperation(d, ZRN_READ, a, n, out);
}
int ZRN_Read(const std::shared_ptr<IntentTarget>& d, int a, int n, uint32_t* out) {
    return TypedOperation(d, ZRN_READ, a, n, out);
}
int ZRN_Read(const std::shared_ptr<IntentTarget>& d, int a, int n, int32_t* out) {
    return TypedOperation(d, ZRN_READ, a, n, out);
}
int ZRN_Read(const std::shared_ptr<IntentTarget>& d, int a, int n, float* out) {
    return TypedOperation(d, ZRN_READ, a, n, out);
}
int ZRN_Write(const std::shared_ptr<IntentTarget>& d, int a, int n, const uint16_t* v) {
    // The write path only copies from these values, so the pointer freed of const is only read.
    return TypedOperation(d, ZRN_WRITE, a, n, const_cast<uint16_t*>(v));
}
int ZRN_Write(const std::shared_ptr<IntentTarget>& d, int a, int n, const uint32_t* v) {
    return TypedOperation(d, ZRN_WRITE, a, n, const_cast<uint32_t*>(v));
}
int ZRN_Write(const std::shared_ptr<IntentTarget>& d, int a, int n, const int32_t* v) {
    return TypedOperation(d, ZRN_WRITE, a, n, const_cast<int32_t*>(v));
}
int ZRN_Write(const std::shared_ptr<IntentTarget>& d, int a, int n, const float* v) {
    return TypedOperation(d, ZRN_WRITE, a, n, const_cast<float*>(v));
}
