// Byte buffers with a cursor: every access stays inside the data, and the transition buffer
// converts multi-byte values between big-endian and host order.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "CorvaneM.h"
#include "pipeline/StandardBuffer.h"
#include "pipeline/TransitionBuffer.h"

namespace {

// Returns the int code that call throws, or 0 if it returns normally. The buffers signal errors by
// throwing plain ints, and other exception types pass through to gtest.
int CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (int code) {
        return code;
    }
    return 0;
}

// Offset 18 is 2 (short) + 4 (int) + 4 (float) + 8 (long long), leaving 32 - 18 = 14 bytes.
// Seek(0) rewinds so the same values read back in host order.
TEST(StandardBuffer, WritesAndReadsValuesInHostOrder) {
    unsigned char bytes[32] = {0};
    StandardBuffer buffer(bytes, sizeof bytes);
    buffer.Write(static_cast<unsigned short>(0x1234));
    buffer.Write(-7);
    buffer.Write(2.5f);
    buffer.Write(static_cast<long long>(-1234567890123LL));
    EXPECT_EQ(buffer.GetInternalOffset(), 18);
    EXPECT_EQ(buffer.GetBytesRemaining(), 14);
    buffer.Seek(0);
    EXPECT_EQ(buffer.ReadUnsignedShort(), 0x1234);
    EXPECT_EQ(buffer.ReadInt(), -7);
    EXPECT_EQ(buffer.ReadFloat(), 2.5f);
    EXPECT_EQ(buffer.ReadLongLong(), -1234567890123LL);
}

TEST(StandardBuffer, EveryAccessOutsideTheDataFails) {
    unsigned char bytes[4] = {1, 2, 3, 4};
    StandardBuffer buffer(bytes, sizeof bytes);
    // Each lambda reaches past the four bytes, for example a 4-byte int from offset 2, an 8-byte
    // double from offset 1, or a byte at offset 4. Seek(4) itself is accepted; only the read from
    // there fails.
    const std::vector<std::function<void()>> outside = {
        [&] { buffer.Seek(5); },
        [&] { buffer.Seek(-1); },
        [&] { buffer.AdvanceCursor(5); },
        [&] { buffer.ReadArray(5); },
        [&] { buffer.Slice(2, 3); },
        [&] { buffer.Slice(-1, 1); },
        [&] { buffer.ReadBuffer(-1); },
        [&] {
            buffer.Seek(2);
            buffer.ReadInt();
        },
        [&] {
            buffer.Seek(1);
            buffer.Write(1.0);
        },
        [&] {
            buffer.Seek(4);
            buffer.ReadByte();
        },
    };
    for (size_t i = 0; i < outside.size(); ++i) {
        EXPECT_EQ(CodeOf(outside[i]), ZRNE_INVALID_INDEX) << i;
    }
    const unsigned char expected[4] = {1, 2, 3, 4};
    // The refused Write(1.0) at offset 1 must leave no partial bytes behind.
    EXPECT_EQ(std::memcmp(bytes, expected, 4), 0) << "a refused write changed the data";
}

TEST(StandardBuffer, LengthsAreChecked) {
    unsigned char bytes[1];
    // A negative length throws ZRNE_INVALID_LENGTH. A zero length is accepted by StandardBuffer
    // but refused by TransitionBuffer.
    EXPECT_EQ(CodeOf([&] { StandardBuffer(bytes, -1); }), ZRNE_INVALID_LENGTH);
    EXPECT_EQ(CodeOf([&] { StandardBuffer(bytes, 0); }), 0);
    EXPECT_EQ(CodeOf([&] { TransitionBuffer(bytes, 0, TransitionBuffer::kFromBigEndian); }),
              ZRNE_INVALID_LENGTH);
}

TEST(StandardBuffer, SlicesViewsComparisonAndAllocation) {
    unsigned char bytes[6] = {1, 2, 3, 4, 5, 6};
    StandardBuffer buffer(bytes, sizeof bytes);
    // Slice(2, 3) views bytes 3, 4, 5 without moving the parent's cursor, while ReadBuffer(2)
    // views the first two bytes and advances the cursor by 2.
    auto slice = buffer.Slice(2, 3);
    EXPECT_EQ(buffer.GetInternalOffset(), 0);
    EXPECT_EQ(slice->ReadByte(), 3);
    auto view = buffer.ReadBuffer(2);
    EXPECT_EQ(buffer.GetInternalOffset(), 2);
    EXPECT_EQ(view->GetAsArray()[1], 2);

    unsigned char same[3] = {3, 4, 5};
    StandardBuffer other(same, 3);
    // Compare gives 0 for equal bytes and a negative value when the slice's 5 meets the other
    // buffer's 9. Against a buffer only two bytes long it gives exactly -1.
    EXPECT_EQ(slice->Compare(&other), 0);
    same[2] = 9;
    EXPECT_LT(slice->Compare(&other), 0);
    StandardBuffer shorter(same, 2);
    EXPECT_EQ(slice->Compare(&shorter), -1);

    // After Allocate the buffer reads its own copy, so changing the original array no longer
    // shows.
    buffer.Allocate();
    bytes[0] = 99;
    EXPECT_EQ(buffer.GetAsArray()[0], 1) << "an allocated buffer owns a copy";

    unsigned char target[6] = {0};
    StandardBuffer sink(target, sizeof target);
    // Writing another buffer copies all three of its bytes at the cursor, the last now being 9.
    sink.Write(&other);
    EXPECT_EQ(sink.GetInternalOffset(), 3);
    EXPECT_EQ(target[2], 9);
}

TEST(TransitionBuffer, ConvertsBetweenBigEndianAndHostOrder) {
    // 3F 80 00 00 is the big-endian IEEE 754 single for 1.0, read after the 2-byte short.
    unsigned char wire[6] = {0x12, 0x34, 0x3F, 0x80, 0x00, 0x00};
    TransitionBuffer reader(wire, sizeof wire, TransitionBuffer::kFromBigEndian);
    EXPECT_EQ(reader.ReadUnsignedShort(), 0x1234);
    EXPECT_EQ(reader.ReadFloat(), 1.0f);
    EXPECT_EQ(reader.Slice(0, 2)->ReadUnsignedShort(), 0x1234) << "slices keep the mode";

    unsigned char out[4] = {0};
    TransitionBuffer writer(out, sizeof out, TransitionBuffer::kToBigEndian);
    // kToBigEndian stores the most significant byte first, so 0x01020304 lands as 1, 2, 3, 4.
    writer.Write(0x01020304u);
    const unsigned char expected[4] = {1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(out, expected, 4), 0);
}

}  // namespace
