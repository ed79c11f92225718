/*
 * Implements a reader and writer over a byte array with one cursor. Each access is checked by
 * CheckRange against length_ and then moves cursor_ forward. Typed values go through WriteValue
 * and ReadValue, which copy sizeof(T) bytes and reverse them only when a swap flag is set and the
 * host is little-endian. ReadBuffer and Slice return views over the same bytes through the virtual
 * MakeView, so a subclass gets views of its own kind. Allocate swaps the caller's array for an
 * owned copy, and views made earlier still point into the old array.
 */
#include "pipeline/StandardBuffer.h"

#include <algorithm>
#include <cstring>

#include "CorvaneM.h"

namespace {

// Stores 1 in a 16-bit value and looks at its lowest-addressed byte: a little-endian host puts
// 0x01 there, a big-endian host puts 0x00.
bool HostIsBigEndian() {
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 0;
}

// Reverses a value's bytes when the host is little-endian (big-endian hosts need nothing).
void ToOrFromBigEndian(unsigned char* bytes, int size) {
    // A function-local static, so the probe runs on the first call only.
    static const bool hostIsBig = HostIsBigEndian();
    // On a little-endian host the int 0x11223344 lies as 44 33 22 11 and becomes 11 22 33 44,
    // which is big-endian order. Reversing twice gives back the original, so the same routine
    // serves both reads and writes.
    if (!hostIsBig) std::reverse(bytes, bytes + size);
}

}  // namespace

StandardBuffer::StandardBuffer(unsigned char* bytes, int length) : bytes_(bytes), length_(length) {
    // Length is checked before the pointer. A null array is accepted only with length 0, which
    // gives an empty buffer on which any non-empty access throws.
    if (length < 0) throw ZRNE_INVALID_LENGTH;
    if (bytes == nullptr && length > 0) throw ZRNE_NULL_POINTER;
}

StandardBuffer::~StandardBuffer() = default;

void StandardBuffer::CheckRange(int offset, int count) const {
    // Written as count > length_ - offset, not offset + count > length_, so the sum cannot
    // overflow. With length 8, offset 8 and count 0 pass, while offset 6 and count 4 throw.
    if (offset < 0 || count < 0 || count > length_ - offset) throw ZRNE_INVALID_INDEX;
}

void StandardBuffer::Write(const unsigned char* bytes, int count) {
    CheckRange(cursor_, count);
    // memmove lets the source overlap this buffer's own bytes. Skipping a count of 0 means a null
    // bytes_ is never passed on.
    if (count > 0) std::memmove(bytes_ + cursor_, bytes, count);
    cursor_ += count;
}

void StandardBuffer::Write(Buffer* other) {
    if (other == nullptr) throw ZRNE_NULL_POINTER;
    // Copies the other buffer's whole length from its start, whatever its cursor is.
    Write(other->GetAsArray(), other->GetLength());
}

template <class T>
void StandardBuffer::WriteValue(T value) {
    // The value is copied out and swapped in a local array, then written with one range-checked
    // Write.
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    if (swapOnWrite_) ToOrFromBigEndian(raw, sizeof(T));
    Write(raw, sizeof(T));
}

template <class T>
T StandardBuffer::ReadValue() {
    unsigned char raw[sizeof(T)];
    // ReadArray checks the range and advances the cursor before the copy. Copying into a local
    // avoids reading a T in place at a misaligned address.
    std::memcpy(raw, ReadArray(sizeof(T)), sizeof(T));
    if (swapOnRead_) ToOrFromBigEndian(raw, sizeof(T));
    T value;
    std::memcpy(&value, raw, sizeof(T));
    return value;
}

void StandardBuffer::Write(short value) {
    WriteValue(value);
}
void StandardBuffer::Write(unsigned short value) {
    WriteValue(value);
}
void StandardBuffer::Write(unsigned char value) {
    WriteValue(value);
}
void StandardBuffer::Write(float value) {
    WriteValue(value);
}
void StandardBuffer::Write(int value) {
    WriteValue(value);
}
void StandardBuffer::Write(unsigned int value) {
    WriteValue(value);
}
void StandardBuffer::Write(double value) {
    WriteValue(value);
}
void StandardBuffer::Write(long long value) {
    WriteValue(value);
}
int StandardBuffer::ReadInt() {
    return ReadValue<int>();
}
unsigned int StandardBuffer::ReadUnsignedInt() {
    return ReadValue<unsigned int>();
}
uint64_t StandardBuffer::ReadUnsignedLong() {
    return ReadValue<uint64_t>();
}
long long StandardBuffer::ReadLongLong() {
    return ReadValue<long long>();
}
float StandardBuffer::ReadFloat() {
    return ReadValue<float>();
}
short StandardBuffer::ReadShort() {
    return ReadValue<short>();
}
unsigned short StandardBuffer::ReadUnsignedShort() {
    return ReadValue<unsigned short>();
}
unsigned char StandardBuffer::ReadByte() {
    return ReadValue<unsigned char>();
}
double StandardBuffer::ReadDouble() {
    return ReadValue<double>();
}

void StandardBuffer::Seek(int offset) {
    // A count of 0 lets offset equal the length, which puts the cursor at the end, but no further.
    CheckRange(offset, 0);
    cursor_ = offset;
}

const unsigned char* StandardBuffer::ReadArray(int count) {
    CheckRange(cursor_, count);
    const unsigned char* at = bytes_ + cursor_;
    cursor_ += count;
    return at;
}

std::unique_ptr<Buffer> StandardBuffer::ReadBuffer(int count) {
    CheckRange(cursor_, count);
    // The view shares this buffer's bytes, so a write through either one is seen by both.
    auto view = MakeView(bytes_ + cursor_, count);
    cursor_ += count;
    return view;
}

std::unique_ptr<Buffer> StandardBuffer::Slice(int start, int count) {
    // Unlike ReadBuffer, leaves the cursor unchanged.
    CheckRange(start, count);
    return MakeView(bytes_ + start, count);
}

std::unique_ptr<Buffer> StandardBuffer::MakeView(unsigned char* bytes, int length) const {
    return std::make_unique<StandardBuffer>(bytes, length);
}

int StandardBuffer::Compare(Buffer* other) {
    if (other == nullptr) throw ZRNE_NULL_POINTER;
    // Different lengths give -1 whatever the content. Equal lengths give the sign from memcmp, so
    // 0 means identical bytes. Cursors play no part.
    if (other->GetLength() != length_) return -1;
    // Two empty buffers are equal without calling memcmp on pointers that may be null.
    if (length_ == 0) return 0;
    return std::memcmp(bytes_, other->GetAsArray(), length_);
}

void StandardBuffer::AdvanceCursor(int count) {
    CheckRange(cursor_, count);
    cursor_ += count;
}

void StandardBuffer::Allocate() {
    // At least one byte is allocated, so bytes_ is non-null even when empty. The copy is filled
    // before owned_ is replaced, so a second Allocate copies from the old owned array before that
    // array is freed.
    auto copy = std::make_unique<unsigned char[]>(std::max(length_, 1));
    if (length_ > 0) std::memcpy(copy.get(), bytes_, length_);
    owned_ = std::move(copy);
    bytes_ = owned_.get();
}

// The inline accessors of the header use these from every translation unit that emits them.
template void StandardBuffer::WriteValue<short>(short);
template void StandardBuffer::WriteValue<unsigned short>(unsigned short);
template void StandardBuffer::WriteValue<unsigned char>(unsigned char);
template void StandardBuffer::WriteValue<float>(float);
template void StandardBuffer::WriteValue<int>(int);
template void StandardBuffer::WriteValue<unsigned int>(unsigned int);
template void StandardBuffer::WriteValue<double>(double);
template void StandardBuffer::WriteValue<long long>(long long);
template int StandardBuffer::ReadValue<int>();
template unsigned int StandardBuffer::ReadValue<unsigned int>();
template uint64_t StandardBuffer::ReadValue<uint64_t>();
template long long StandardBuffer::ReadValue<long long>();
template float StandardBuffer::ReadValue<float>();
template short StandardBuffer::ReadValue<short>();
template unsigned short StandardBuffer::ReadValue<unsigned short>();
template unsigned char StandardBuffer::ReadValue<unsigned char>();
template double StandardBuffer::ReadValue<double>();
