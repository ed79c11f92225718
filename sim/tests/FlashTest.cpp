// Calibration constants read the way the library reads them: one Feedback exchange per block,
// writing the flash pointer (61810) and reading the data register (61812).
#include <gtest/gtest.h>

#include <cmath>

#include "Bytes.h"
#include "CalibrationFlash.h"
#include "Fixture.h"
#include "ModbusResponder.h"
#include "TestClient.h"

namespace zrnsim::test {
namespace {

class FlashReader {
  public:
    FlashReader(int type, CalibrationMode mode) {
        DeviceConfig config;
        config.type = type;
        config.calibration = mode;
        device_ = MakeDevice(config);
        responder_ = std::make_unique<ModbusResponder>(*device_);
    }

    // 32-bit words starting at a flash byte address, in one exchange.
    std::vector<uint32_t> Words(uint32_t pointer, int count) {
        Bytes request = {0x00, 0x01, 0x00, 0x00,
                         0x00, 0x0E, 0x01, 0x4C,
                         0x01, 0xF1, 0x72, 0x02,
                         0,    0,    0,    0,  // pointer ← address
                         0x00, 0xF1, 0x74, uint8_t(2 * count)};
        PutU32(&request[12], pointer);
        Bytes answer = responder_->Answer(request.data(), request.size(), Transport::kTcp);
        std::vector<uint32_t> words;
        if (answer.size() != 8u + 4u * count) return words;
        for (int i = 0; i < count; ++i) words.push_back(GetU32(&answer[8 + 4 * i]));
        return words;
    }
    Bytes Ask(const Bytes& request) {
        return responder_->Answer(request.data(), request.size(), Transport::kTcp);
    }
    std::vector<float> Floats(uint32_t pointer, int count) {
        std::vector<float> floats;
        for (uint32_t w : Words(pointer, count)) floats.push_back(BitsFloat(w));
        return floats;
    }

  private:
    std::unique_ptr<SimDevice> device_;
    std::unique_ptr<ModbusResponder> responder_;
};

// The K7 blocks: 13, 13, 13 and 2 values.
std::vector<float> ReadK7(FlashReader& reader) {
    std::vector<float> all;
    const int counts[] = {13, 13, 13, 2};
    for (int block = 0; block < 4; ++block) {
        auto part = reader.Floats(0x3C4000 + 52 * block, counts[block]);
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The K8 sequence: flash code and kept words, 30 blocks of 13 floats, then the last 11.
std::vector<float> ReadK8(FlashReader& reader, uint32_t* code) {
    *code = reader.Words(0x687000, 1).at(0);
    EXPECT_EQ(reader.Words(0x687020, 8).size(), 8u);
    std::vector<float> all;
    for (int i = 0; i < 30; ++i) {
        auto part = reader.Floats(0x687040 + 52 * i, 13);
        all.insert(all.end(), part.begin(), part.end());
    }
    auto last = reader.Floats(0x687658, 11);
    all.insert(all.end(), last.begin(), last.end());
    return all;
}

const std::vector<float> kK7HighSpeed = {3.1580578e-4f, -3.1580581e-4f, 33523.0f, -10.586957f,
                                         3.1580577e-5f, -3.1580599e-5f, 33523.0f, -1.0586957f,
                                         3.1580580e-6f, -3.1581001e-6f, 33523.0f, -0.10586957f,
                                         3.1580601e-7f, -3.1580001e-7f, 33523.0f, -0.010586957f};

TEST(FlashTest, K7ConstantsSitCloseToNominal) {
    FlashReader nominal(7, CalibrationMode::kNominal);
    FlashReader perturbed(7, CalibrationMode::kPerturbed);
    auto exact = ReadK7(nominal);
    auto near = ReadK7(perturbed);
    ASSERT_EQ(exact.size(), 41u);
    ASSERT_EQ(near.size(), 41u);
    for (size_t i = 0; i < kK7HighSpeed.size(); ++i) {
        EXPECT_EQ(exact[i], kK7HighSpeed[i]) << i;
        EXPECT_EQ(exact[16 + i], kK7HighSpeed[i]) << "HR " << i;
    }
    EXPECT_EQ(exact[36], -92.379f);
    EXPECT_EQ(exact[40], 1.5e-8f);
    int moved = 0;
    for (size_t i = 0; i < 41; ++i) {
        EXPECT_NEAR(near[i], exact[i], std::fabs(exact[i]) * 0.0011) << i;
        moved += near[i] != exact[i];
    }
    EXPECT_GT(moved, 30);  // a device's own constants, not the book values
}

TEST(FlashTest, K4HasNineteenConstants) {
    FlashReader reader(4, CalibrationMode::kNominal);
    auto first = reader.Floats(0x3C4000, 13);
    auto second = reader.Floats(0x3C4034, 6);
    ASSERT_EQ(first.size(), 13u);
    ASSERT_EQ(second.size(), 6u);
    EXPECT_EQ(first[0], 3.2353160e-4f);                                // AIN0 Slope
    EXPECT_EQ(first[12], 13107.68f);                                   // DAC0 Slope
    EXPECT_EQ(second[5], 1.5e-8f);                                     // I Bias
    EXPECT_EQ(reader.Words(0x3C4000 + 19 * 4, 1).at(0), 0xFFFFFFFFu);  // past the image
}

TEST(FlashTest, K8LayoutFollowsTheCalibrationRecord) {
    FlashReader reader(8, CalibrationMode::kNominal);
    uint32_t code = 0;
    auto floats = ReadK8(reader, &code);
    EXPECT_EQ(code, CalibrationFlash::kK8FlashCode);
    ASSERT_EQ(floats.size(), 401u);
    EXPECT_EQ(floats[0], 5.9619138e-4f);          // AIN0 11.0 V PSlope
    EXPECT_EQ(floats[3], -19.536f);               // AIN0 11.0 V Offset
    EXPECT_EQ(floats[4 * 10 + 2], 33644.53125f);  // AIN0 0.018 V Center
    EXPECT_EQ(floats[44 + 1], -5.9619138e-4f);    // AIN1 11.0 V NSlope
    EXPECT_EQ(floats[352], -122.69939f);          // AIN0 temperature PSlope
    EXPECT_EQ(floats[384], 1.56383e-3f);          // VS PSlope
    EXPECT_EQ(floats[396 + 3], 800.0f);           // dac1 Offset
    EXPECT_EQ(floats[400], 0.0f);

    FlashReader perturbed(8, CalibrationMode::kPerturbed);
    auto near = ReadK8(perturbed, &code);
    ASSERT_EQ(near.size(), 401u);
    for (size_t i = 0; i < 400; ++i)  // zeros stay exactly zero: their limit has no width
        EXPECT_NEAR(near[i], floats[i], std::fabs(floats[i]) * 0.0011) << i;
}

TEST(FlashTest, CorruptAndErasedFlashFailEveryCheck) {
    FlashReader corrupt(8, CalibrationMode::kCorrupt);
    uint32_t code = 0;
    auto floats = ReadK8(corrupt, &code);
    EXPECT_NE(code, CalibrationFlash::kK8FlashCode);
    FlashReader nominal(8, CalibrationMode::kNominal);
    auto good = ReadK8(nominal, &code);
    for (size_t i = 0; i < 400; ++i)
        EXPECT_GT(std::fabs(floats[i] - good[i]), std::fabs(good[i]) * 0.05) << i;

    // The K4 and K7 constants with the widest limits: the bias current (± 3 × nominal + 0.05)
    // and the K7 output offsets (1.0 ± 201).
    FlashReader k4(4, CalibrationMode::kCorrupt);
    EXPECT_GT(std::fabs(k4.Floats(0x3C4034, 6).at(5) - 1.5e-8f), 0.06f);
    FlashReader k7(7, CalibrationMode::kCorrupt);
    auto outputs = k7.Floats(0x3C4000 + 33 * 4, 3);
    ASSERT_EQ(outputs.size(), 3u);
    EXPECT_GT(std::fabs(outputs[0] - 1.0f), 202.0f);
    EXPECT_GT(std::fabs(outputs[2] - 1.0f), 202.0f);

    FlashReader erased(7, CalibrationMode::kErased);
    auto words = erased.Words(0x3C4000, 13);
    ASSERT_EQ(words.size(), 13u);
    for (uint32_t w : words) EXPECT_EQ(w, 0xFFFFFFFFu);
}

TEST(FlashTest, DataRegisterIsReadOnlyAndReadsContinue) {
    FlashReader reader(7, CalibrationMode::kNominal);
    auto two = reader.Floats(0x3C4000, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1], kK7HighSpeed[1]);
    // Without a new pointer the next read goes on after the last one.
    Bytes next = reader.Ask({0, 2, 0, 0, 0, 6, 1, 76, 0, 0xF1, 0x74, 2});
    ASSERT_EQ(next.size(), 12u);
    EXPECT_EQ(BitsFloat(GetU32(&next[8])), kK7HighSpeed[2]);
    // Flash is not written through the data register.
    EXPECT_EQ(Hex(reader.Ask({0, 3, 0, 0, 0, 10, 1, 76, 1, 0xF1, 0x74, 2, 0, 0, 0, 0})),
              "00 03 00 00 00 03 01 CC 03");
}

}  // namespace
}  // namespace zrnsim::test
