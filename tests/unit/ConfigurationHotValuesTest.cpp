// The keys every register request reads without the registry's lock follow every kind of
// change: a write, the write of the key that sets all three time-outs, and a file.
#include <gtest/gtest.h>

#include "CorvaneM.h"
#include "services/LibraryConfigurations.h"
#include "support/TestLibraryDir.h"

namespace {

TEST(ConfigurationHotValues, FollowEveryKindOfChange) {
    LibraryConfigurations& config = LibraryConfigurations::GetInstanceReference();
    const int usb = 1, ethernet = 3, wifi = 4;
    // Read once so that the copies exist before the changes.
    EXPECT_TRUE(config.GetRetryOnTransactionIDMismatch());
    EXPECT_EQ(config.GetSendReceiveTimeout(ethernet), 2600);

    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_RETRY_ON_TRANSACTION_ID_MISMATCH, 0), 0);
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_OLD_FIRMWARE_CHECK, 0), 0);
    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_ZERO_LENGTH_ARRAY_MODE, 2), 0);
    EXPECT_FALSE(config.GetRetryOnTransactionIDMismatch());
    EXPECT_FALSE(config.GetShouldCheckForOldFirmware());
    EXPECT_EQ(config.GetZeroLengthArrayMode(), 2);

    ASSERT_EQ(ZRN_WriteLibraryConfigS(ZRN_SEND_RECEIVE_TIMEOUT_MS, 1234), 0);
    EXPECT_EQ(config.GetSendReceiveTimeout(usb), 1234);
    EXPECT_EQ(config.GetSendReceiveTimeout(ethernet), 1234);
    EXPECT_EQ(config.GetSendReceiveTimeout(wifi), 1234);

    const std::string file = zrntest::WriteLibraryFile(
        "hot.json", R"({"ZRN_CONFIG_VALUES": [{"ZRN_ETHERNET_SEND_RECEIVE_TIMEOUT_MS": 777},
                                               {"ZRN_ALLOWS_AUTO_CONDENSE_ADDRESSES": 0}]})");
    ASSERT_EQ(ZRN_LoadConfigurationFile(file.c_str()), 0);
    EXPECT_EQ(config.GetSendReceiveTimeout(ethernet), 777);
    EXPECT_EQ(config.GetSendReceiveTimeout(usb), 1234);
    EXPECT_FALSE(config.GetAllowsAutoCondenseAddresses());
    try {
        config.GetSendReceiveTimeout(5);
        ADD_FAILURE();
    } catch (int code) {
        EXPECT_EQ(code, ZRNE_INVALID_CONNECTION_TYPE);
    }
}

}  // namespace
