/*
 * Serves a request with no I/O. The constructor sizes one zero-filled buffer at two bytes per
 * register of every read frame. GetResponseBytes and Execute both hand out that buffer, while the
 * five packet queries throw ZRNE_UNKNOWN_ERROR.
 */
#include "pipeline/DemoModbusOperation.h"

#include <cstring>

#include "CorvaneM.h"
#include "pipeline/Buffer.h"
#include "pipeline/UserIntent.h"

DemoModbusOperation::DemoModbusOperation(const UserIntent& intent)
    : numFrames_(intent.GetNumIntentFrames()) {
    std::size_t bytes = 0;
    // Write frames add nothing. For example, a read of 3 registers and a write of 5 give 6 zero
    // bytes.
    for (int f = 0; f < numFrames_; ++f)
        if (intent.GetDirection(f) == ZRN_READ)
            bytes += 2 * static_cast<std::size_t>(intent.GetNumRegisters(f));
    zeros_.assign(bytes, 0);
}

void DemoModbusOperation::GetCommandBytes(unsigned char*) const {
    throw ZRNE_UNKNOWN_ERROR;
}
int DemoModbusOperation::GetExpectedReportedResponseLength() const {
    throw ZRNE_UNKNOWN_ERROR;
}
int DemoModbusOperation::GetReportedCommandLength() const {
    throw ZRNE_UNKNOWN_ERROR;
}
int DemoModbusOperation::GetNumExpectedResponseBytes() const {
    throw ZRNE_UNKNOWN_ERROR;
}
int DemoModbusOperation::GetNumCommandBytes() const {
    throw ZRNE_UNKNOWN_ERROR;
}

void DemoModbusOperation::GetResponseBytes(unsigned char* out) const {
    // The guard means an intent with only write frames copies nothing; otherwise out must have
    // room for GetActualNumResponseBytes bytes.
    if (!zeros_.empty()) std::memcpy(out, zeros_.data(), zeros_.size());
}

void DemoModbusOperation::Execute(CuratedConnection*, int, bool, Buffer* data, int*) {
    if (!zeros_.empty()) data->Write(zeros_.data(), static_cast<int>(zeros_.size()));
}
