#pragma once
// Bytes one value of a register data type takes on the wire: the one table that encoding,
// decoding, splitting and the packet dumps of the log share. STRING and BYTE carry one
// character or byte per value; numeric types fill whole 16-bit registers.
#include "CorvaneM.h"

namespace zrn {

// 0 for a type that is not a register data type.
constexpr int ValueWidth(int type) {
    switch (type) {
        case ZRN_UINT16:
            return 2;
        case ZRN_UINT32:
        case ZRN_INT32:
        case ZRN_FLOAT32:
            return 4;
        case ZRN_UINT64:
            return 8;
        case ZRN_STRING:
        case ZRN_BYTE:
            return 1;
        default:
            return 0;
    }
}

// UINT16 to UINT64: the types whose values span whole registers.
constexpr bool IsNumericType(int type) {
    return type >= ZRN_UINT16 && type <= ZRN_UINT64;
}

}  // namespace zrn
