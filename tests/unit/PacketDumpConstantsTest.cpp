// Packet dumps of the log explained with the shipped register map: the register constants
// give the log its name and type look-up when they are created.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "CorvaneM.h"
#include "constants/ModbusInterpreter.h"
#include "services/Logger.h"
#include "support/TestLibraryDir.h"
#include "unit/ConstantsTestSupport.h"

namespace {

using constantstest::Contains;

TEST(PacketDumpWithConstants, FeedbackFramesAreExplainedWithRegisterNames) {
    zrntest::InstallShippedConstants();
    ModbusInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, "any");
    constantstest::EnableLog(ZRN_PACKET);
    auto logger = Logger::GetLogger();

    // Read AIN0 (FLOAT32, 2 registers): transaction 7, one read frame.
    const uint8_t read[] = {0x00, 0x07, 0, 0, 0, 6, 1, 76, 0, 0x00, 0x00, 2};
    const uint8_t answer[] = {0x00, 0x07, 0, 0, 0, 6, 1, 76, 0x3F, 0xC0, 0x00, 0x00};
    logger->LogPacket(1, 1, read, sizeof read, nullptr);
    logger->LogPacket(1, 0, answer, sizeof answer, nullptr);

    // Write 2.5 to DAC1 (address 1002), then read STREAM_OUT2_TARGET (4044, UINT32) and an
    // address no register covers, which ends the explanation of the packet.
    const uint8_t mixed[] = {0x00, 0x08, 0,    0, 0,    18,   1,    76,    // header
                             1,    0x03, 0xEA, 2, 0x40, 0x20, 0x00, 0x00,  // write DAC1
                             0,    0x0F, 0xCC, 2,   // read STREAM_OUT2_TARGET
                             0,    0x75, 0x30, 1};  // read 30000
    const uint8_t mixedAnswer[] = {0x00, 0x08, 0, 0, 0, 10, 1, 76, 0, 0, 0x12, 0x34, 0xAB, 0xCD};
    logger->LogPacket(1, 1, mixed, sizeof mixed, nullptr);
    logger->LogPacket(1, 0, mixedAnswer, sizeof mixedAnswer, nullptr);

    const std::string log = constantstest::LogSoFar();
    EXPECT_TRUE(Contains(log, " (AIN0 - Reading 4 bytes)\n")) << log;
    EXPECT_TRUE(Contains(log, " (AIN0 - returned: 1.5)\n")) << log;
    EXPECT_TRUE(Contains(log, " (DAC1 - wrote: 2.5)\n")) << log;
    EXPECT_TRUE(Contains(log, " (STREAM_OUT2_TARGET - Reading 4 bytes)\n")) << log;
    EXPECT_TRUE(Contains(log, " (STREAM_OUT2_TARGET - returned: 4660)\n")) << log;
    EXPECT_FALSE(Contains(log, "- returned: 43981")) << log;
}

}  // namespace
