/*
 * Maps upper-case names from the constants file to data-type and device-type codes through two
 * small name tables. It also applies the device matching rule and derives each numeric type's
 * register count from the shared value widths.
 */
#include "constants/ConstantsTables.h"

#include <cstring>

#include "CorvaneM.h"
#include "base/ValueWidths.h"

namespace {
struct NameCode {
    const char* name;
    int code;
};

const NameCode kDataTypes[] = {
    {"UINT16", ZRN_UINT16}, {"UINT32", ZRN_UINT32}, {"INT32", ZRN_INT32}, {"FLOAT32", ZRN_FLOAT32},
    {"UINT64", ZRN_UINT64}, {"STRING", ZRN_STRING}, {"BYTE", ZRN_BYTE}};

// The bridge is listed here as "BRIDGE", a different text from the one ZRN_OpenS parses.
const NameCode kDevices[] = {{"R3", ZRN_dtR3},
                             {"R6", ZRN_dtR6},
                             {"K4", ZRN_dtK4},
                             {"K7", ZRN_dtK7},
                             {"K8", ZRN_dtK8},
                             {"RX9", ZRN_dtRX9},
                             {"BRIDGE", ZRN_dtAIRNODE_BRIDGE},
                             {"TALLY", ZRN_dtTALLY},
                             {"QRB", ZRN_dtQRB}};

template <std::size_t N>
bool Find(const NameCode (&table)[N], const char* name, int* code) {
    for (const auto& row : table) {
        if (std::strcmp(row.name, name) == 0) {
            *code = row.code;
            return true;
        }
    }
    return false;
}
}  // namespace

bool DataTypeFromName(const char* upperName, int* type) {
    return Find(kDataTypes, upperName, type);
}

bool DeviceTypeFromName(const char* upperName, int* deviceType) {
    return Find(kDevices, upperName, deviceType);
}

bool DeviceTypeMatches(int wanted, int actual) {
    if (wanted == ZRN_dtANY || wanted == actual) return true;
    return wanted == ZRN_dtKSERIES && (actual == ZRN_dtK4 || actual == ZRN_dtK7 ||
                                       actual == ZRN_dtK8 || actual == ZRN_dtKSERIES);
}

int RegistersPerValue(int type) {
    if (!zrn::IsNumericType(type)) throw ZRNE_UNKNOWN_VALUE_TYPE;
    // Widths of 2, 4 and 8 bytes give 1, 2 and 4 registers, so FLOAT32 takes 2 and UINT64 takes 4.
    return zrn::ValueWidth(type) / 2;
}
