/*
 * Shared helpers for stream connections the device pushes packets on: logging a failed receive and
 * turning it into a thrown code, the time-out increment arithmetic, and sorting the last failure
 * by the lastErrno_ that a transport's read leaves behind.
 */
#include "transports/AutoResponseConnection.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "CorvaneM.h"
#include "services/Logger.h"

void AutoResponseConnection::LogAndThrowError(int expectedBytes, int gotBytes) {
    ZrnLog(ZRN_ERROR,
           "AutoResponse stream read expected " + std::to_string(expectedBytes) + " bytes, got " +
               std::to_string(gotBytes) + " bytes.  readErrorString: " + std::strerror(lastErrno_) +
               " (" + std::to_string(lastErrno_) + "). Timeout was " + std::to_string(timeoutMs_) +
               " milliseconds.",
           userHandle_);
    // Any positive count selects the wrong-count code; zero or a negative count selects the
    // no-bytes code.
    throw gotBytes > 0 ? ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED
                       : ZRNE_NO_RESPONSE_BYTES_RECEIVED;
}

int AutoResponseConnection::GetInfiniteTimeoutIncrement(int transfersPerSecond, int msPerPacket) {
    // For example, 50 transfers per second gives c = 20; with 8 ms per packet the result is 20,
    // with 30 ms it is 60.
    const int c = transfersPerSecond == 0 ? 0 : 1000 / transfersPerSecond;
    return c < msPerPacket ? 2 * msPerPacket : c;
}

bool AutoResponseConnection::LastFailureWasTimeout() const {
    return lastErrno_ == EAGAIN || lastErrno_ == EWOULDBLOCK || lastErrno_ == ETIMEDOUT;
}
