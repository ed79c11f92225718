// The simulator on the constants file the library ships: what the library reads at open and
// for calibration must be where it looks, whatever the file names those registers.
#include <gtest/gtest.h>

#include "Bytes.h"
#include "CalibrationFlash.h"
#include "ModbusResponder.h"
#include "RegisterMap.h"
#include "SimDevice.h"
#include "TestClient.h"

namespace zrnsim::test {
namespace {

// Loaded once, on first use, and shared by every model's tests.
const RegisterMap& ShippedMap() {
    static const RegisterMap map = RegisterMap::LoadFile(ZRN_SIM_SHIPPED_CONSTANTS);
    return map;
}

// Each test runs for model types 4, 7 and 8, each on a fresh device built on the shipped map with
// nominal calibration.
class ShippedMapTest : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        DeviceConfig config;
        config.type = GetParam();
        config.calibration = CalibrationMode::kNominal;
        config.Complete(0);
        device_ = std::make_unique<SimDevice>(config, ShippedMap());
        // The responder is built on the device. Declared after device_, it is destroyed before it.
        responder_ = std::make_unique<ModbusResponder>(*device_);
    }
    // Answers a frame directly with TCP framing, without sockets.
    Bytes Ask(const Bytes& r) { return responder_->Answer(r.data(), r.size(), Transport::kTcp); }

    std::unique_ptr<SimDevice> device_;
    std::unique_ptr<ModbusResponder> responder_;
};

// Length 0x1E is 30: unit and function plus seven four-byte entries. The ten registers read give
// 20 data bytes after 8 header bytes. Model is at offset 8, 32-bit values at 10, 20 and 24, single
// registers at 14, 16 and 18.
TEST_P(ShippedMapTest, AttributesOpenReadsAreServed) {
    // 65000, 49600, 49900, 49910, 49920, 60028, 60004 in one packet; then the 25-register name.
    Bytes answer = Ask({0, 1,    0,    0, 0, 0x1E, 1,    76, 0, 0xFD, 0xE8, 1,
                        0, 0xC1, 0xC0, 2, 0, 0xC2, 0xEC, 1,  0, 0xC2, 0xF6, 1,
                        0, 0xC3, 0x00, 1, 0, 0xEA, 0x7C, 2,  0, 0xEA, 0x64, 2});
    ASSERT_EQ(answer.size(), 8u + 20u) << Hex(answer);
    EXPECT_EQ(GetU16(&answer[8]), GetParam());
    EXPECT_EQ(GetU32(&answer[10]), 11u);
    EXPECT_EQ(GetU16(&answer[14]), 64);
    EXPECT_EQ(GetU16(&answer[16]), 1040);
    EXPECT_EQ(GetU16(&answer[18]), 500);
    EXPECT_EQ(GetU32(&answer[20]), device_->Config().serial);
    EXPECT_FLOAT_EQ(BitsFloat(GetU32(&answer[24])), static_cast<float>(device_->Config().firmware));
    // 25 registers are 50 bytes, plus 8 header bytes: 58.
    EXPECT_EQ(Ask({0, 2, 0, 0, 0, 6, 1, 76, 0, 0xEC, 0x54, 25}).size(), 58u);
}

// The first entry carries four value bytes, which PutU32 fills with the model's flash base, and
// the second reads two registers back. Only the read adds data, so the answer is 12 bytes.
TEST_P(ShippedMapTest, FlashDataRegisterReadsFlashNotAQueue) {
    uint32_t base = GetParam() == 8 ? CalibrationFlash::kK8Base : CalibrationFlash::kK4K7Base;
    Bytes request = {0, 3, 0, 0, 0, 0x0E, 1, 76, 1, 0xF1, 0x72, 2, 0, 0, 0, 0, 0, 0xF1, 0x74, 2};
    PutU32(&request[12], base);
    Bytes answer = Ask(request);
    ASSERT_EQ(answer.size(), 12u) << Hex(answer);
    // The word read must be neither all zero bits nor all one bits.
    EXPECT_NE(GetU32(&answer[8]), 0u);
    EXPECT_NE(GetU32(&answer[8]), 0xFFFFFFFFu);
}

TEST_P(ShippedMapTest, NamedRegistersOfTheFileExist) {
    for (const char* name : {"AIN0", "AIN13", "AIN0_RANGE", "DAC1", "DIO22", "DIO_PORT0_STATE",
                             "STREAM_SCAN_RATE", "STREAM_ENABLE", "UNIT_NAME", "SERIAL"})
        EXPECT_NO_THROW(device_->GetValue(name)) << name;
    EXPECT_EQ(device_->GetValue("MODEL_CODE"), std::to_string(GetParam()));
    EXPECT_EQ(device_->GetValue("USER_BYTES").rfind("buffer ", 0), 0u);
    // The stream-out buffers are the stream-out slots' own registers, not plain queues.
    EXPECT_EQ(device_->GetValue("STREAM_OUT0_BUFFER_F32"), "0");
}

INSTANTIATE_TEST_SUITE_P(Models, ShippedMapTest, ::testing::Values(4, 7, 8));

}  // namespace
}  // namespace zrnsim::test
