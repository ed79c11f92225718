// The USB layer and the connection class below the open sequence: libusb's error names and
// errno mapping, the endpoints per product, the byte operations' codes, and the flusher.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "StreamEngine.h"
#include "UsbLab.h"
#include "nix/NixUSBConnection.h"
#include "nix/ZRUSB.h"

namespace zrntest {
namespace {

// Each libusb error code must map to its libusb name and to an errno value. For any nonzero code,
// ZRUSB_libusbError returns -1 and sets errno. Both -99 and -13 get ENOSYS: -99 is named
// LIBUSB_ERROR_OTHER, while -13 has no name and prints as its number.
TEST(UsbLayer, ErrorNamesAndErrno) {
    struct {
        int code;
        const char* name;
        int error;
    } cases[] = {
        {-1, "LIBUSB_ERROR_IO", EIO},
        {-2, "LIBUSB_ERROR_INVALID_PARAM", EINVAL},
        {-3, "LIBUSB_ERROR_ACCESS", EACCES},
        {-4, "LIBUSB_ERROR_NO_DEVICE", ENODEV},
        {-5, "LIBUSB_ERROR_NOT_FOUND", ENOENT},
        {-6, "LIBUSB_ERROR_BUSY", EBUSY},
        {-7, "LIBUSB_ERROR_TIMEOUT", ETIMEDOUT},
        {-8, "LIBUSB_ERROR_OVERFLOW", EOVERFLOW},
        {-9, "LIBUSB_ERROR_PIPE", EPIPE},
        {-10, "LIBUSB_ERROR_INTERRUPTED", EINTR},
        {-11, "LIBUSB_ERROR_NO_MEM", ENOMEM},
        {-12, "LIBUSB_ERROR_NOT_SUPPORTED", ENOSYS},
        {-99, "LIBUSB_ERROR_OTHER", ENOSYS},
        {-13, "-13", ENOSYS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(LibUsbErrorToString(c.code), c.name);
        // errno is cleared first, so the check after the call sees only what that call set.
        errno = 0;
        EXPECT_EQ(ZRUSB_libusbError(c.code), -1);
        EXPECT_EQ(errno, c.error);
    }
    // Zero is not an error: it prints as "0", and ZRUSB_libusbError returns 0 without touching
    // errno.
    EXPECT_EQ(LibUsbErrorToString(0), "0");
    errno = 0;
    EXPECT_EQ(ZRUSB_libusbError(0), 0);
    EXPECT_EQ(errno, 0);
    errno = 0;
    // A null handle is refused: CloseDevice returns -1 and sets EINVAL, and ReadTO reports 0 bytes
    // read.
    EXPECT_EQ(ZRUSB_CloseDevice(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ZRUSB_ReadTO(nullptr, nullptr, 0, 10), 0);
    EXPECT_EQ(errno, EINVAL);
}

// The write endpoint is 0x01 for every listed product. Product 9 moves read and stream down to
// 0x81 and 0x82. Product 200 has read and write endpoints but throws ZRNE_UNKNOWN_ERROR for the
// stream. Product 5 throws ZRNE_INVALID_DEVICE_TYPE for all three operations.
TEST(UsbLayer, EndpointsPerProduct) {
    struct {
        int product;
        int write, read, stream;  // negative: the code it fails with
    } cases[] = {
        {7, 0x01, 0x82, 0x83},
        {4, 0x01, 0x82, 0x83},
        {3, 0x01, 0x82, 0x83},
        {9, 0x01, 0x81, 0x82},
        {200, 0x01, 0x82, -ZRNE_UNKNOWN_ERROR},
        {5, -ZRNE_INVALID_DEVICE_TYPE, -ZRNE_INVALID_DEVICE_TYPE, -ZRNE_INVALID_DEVICE_TYPE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.product);
        // The entries are indexed by the operation value, so 0, 1 and 2 must stand for write, read
        // and stream in that order.
        const int expected[] = {c.write, c.read, c.stream};
        for (int op = 0; op < 3; ++op) {
            int got;
            // ZRUSB_GetEndpoint reports a failure by throwing an int code; negating it lets
            // endpoints and failures share one expected array.
            try {
                got = ZRUSB_GetEndpoint(c.product, static_cast<ZRUSB_Operation>(op));
            } catch (int code) {
                got = -code;
            }
            EXPECT_EQ(got, expected[op]) << "operation " << op;
        }
    }
}

// Builds the connection directly on a libusb handle opened at the first K7 position, below the
// library's open sequence.
class UsbConnection : public UsbTest {
  protected:
    void SetUp() override {
        UsbTest::SetUp();
        if (IsSkipped()) return;
        Lab({7});
        // The library's platform hands the USB layer its state: it exists before the layer
        // is used, as in the library.
        ASSERT_EQ(ZRN_CloseAll(), 0);
        libusb_device_handle* handle = nullptr;
        ASSERT_EQ(ZRUSB_OpenDevice(1, ZRN_dtK7, &handle), 0);
        connection_ = std::make_unique<NixUSBConnection>(0, 1, handle, 1);
    }
    // The connection is destroyed before the base TearDown closes everything and drops the bus, so
    // it never outlives its emulated device.
    void TearDown() override {
        connection_.reset();
        UsbTest::TearDown();
    }
    std::unique_ptr<NixUSBConnection> connection_;
};

// The byte operations report failures by throwing int codes, and they still set the received count
// before throwing.
TEST_F(UsbConnection, ByteOperationsAndTheirCodes) {
    unsigned char answer[12] = {};
    // received starts at 99, so the check proves that ReadBytes wrote 0 into it.
    int received = 99;
    try {
        connection_->ReadBytes(answer, sizeof answer, &received, 50);
        ADD_FAILURE() << "read without a request";
    } catch (int code) {
        EXPECT_EQ(code, ZRNE_NO_RESPONSE_BYTES_RECEIVED);
        EXPECT_EQ(received, 0);
    }
    // A request answered with fewer bytes than asked for: 1264 with the count.
    const unsigned char request[] = {0, 7, 0, 0, 0, 6, 1, 76, 0, 0xDA, 0xC0, 2};
    connection_->WriteBytes(request, sizeof request, 300);
    // The buffer asks for 20 bytes but the answer has 12, so ReadBytes throws
    // ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED with received set to 12.
    unsigned char bigger[20] = {};
    try {
        connection_->ReadBytes(bigger, sizeof bigger, &received, 300);
        ADD_FAILURE() << "short answer accepted";
    } catch (int code) {
        EXPECT_EQ(code, ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED);
        EXPECT_EQ(received, 12);
    }
    // The emulated K7 reports a packet size of 512, and a USB connection reports that it needs a
    // search to reconnect.
    EXPECT_EQ(connection_->GetUSBMaxPacketSize(), 512);
    EXPECT_TRUE(connection_->NeedsSearchReconnect());

    // Closing releases the libusb handle, so the open count drops to 0. After that a read reports
    // received as -1 instead of 0, which tells a closed connection apart from a silent device.
    connection_->CloseAnyConnections();
    EXPECT_EQ(ZRUSB_GetOpenDeviceCount(), 0);
    try {
        connection_->ReadBytes(answer, sizeof answer, &received, 50);
        ADD_FAILURE() << "read on a closed connection";
    } catch (int code) {
        EXPECT_EQ(code, ZRNE_NO_RESPONSE_BYTES_RECEIVED);
        EXPECT_EQ(received, -1);
    }
    try {
        connection_->WriteBytes(request, sizeof request, 50);
        ADD_FAILURE() << "write on a closed connection";
    } catch (int code) {
        EXPECT_EQ(code, ZRNE_NO_COMMAND_BYTES_SENT);
    }
    connection_->CloseAnyConnections();  // harmless twice
}

// Stale stream bytes stay when a command link is opened, and are drained by the stream flush.
TEST_F(UsbConnection, FlusherDrainsOnlyTheStreamEndpoint) {
    // 1500 stale bytes are queued on the stream endpoint of device 0.
    zrnsim::UsbStreamEndpoint& stream = lab_->Device(0).Stream().Usb();
    std::vector<uint8_t> stale(1500, 0xAB);
    stream.Put(stale.data(), stale.size());
    // Opening a command link leaves the queue untouched. FlushStream returns the number of bytes
    // drained: 1500 here, then 0 once the queue is empty.
    connection_->InitialFlushIfNeeded(ZRN_dtK7);
    EXPECT_EQ(stream.Queued(), stale.size());
    EXPECT_EQ(connection_->FlushStream(ZRN_dtK7), 1500);
    EXPECT_EQ(stream.Queued(), 0u);
    EXPECT_EQ(connection_->FlushStream(ZRN_dtK7), 0);

    // Type 5 is refused as an invalid device type, while ZRN_dtTALLY is refused with
    // ZRNE_UNKNOWN_ERROR.
    struct {
        int type, code;
    } refused[] = {{5, ZRNE_INVALID_DEVICE_TYPE}, {ZRN_dtTALLY, ZRNE_UNKNOWN_ERROR}};
    for (const auto& r : refused) {
        try {
            connection_->FlushStream(static_cast<ZRN_DeviceType>(r.type));
            ADD_FAILURE() << r.type;
        } catch (int code) {
            EXPECT_EQ(code, r.code);
        }
    }
    // The initial flush also throws for type 5; only the type of the thrown value, int, is
    // checked.
    EXPECT_THROW(connection_->InitialFlushIfNeeded(static_cast<ZRN_DeviceType>(5)), int);
}

}  // namespace
}  // namespace zrntest
