/*
 * Holds Frame's one out-of-line accessor, which refuses to hand out a null byte area.
 */
#include "pipeline/Frame.h"

#include <cstdio>

#include "CorvaneM.h"

unsigned char* Frame::GetBytesValuesPointer() const {
    if (valueBytes_ == nullptr) {
        std::printf("Frame::GetBytesValuesPointer - valueBytes == NULL\n");
        throw ZRNE_UNKNOWN_ERROR;
    }
    return valueBytes_;
}
