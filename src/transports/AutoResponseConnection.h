#pragma once
// The connection a device pushes its stream packets on (auto-response streams): separate from
// the command connection, read by one stream thread only.
#include <cstdint>
#include <string>

class AutoResponseConnection {
  public:
    explicit AutoResponseConnection(int userHandle) : userHandle_(userHandle) {}
    virtual ~AutoResponseConnection() = default;

    // One receive of at most numBytes into dst: the bytes received, or -1 on error, time-out
    // or end of the connection (the reason is kept for LogAndThrowError).
    virtual int ReadStream(unsigned char* dst, int numBytes) = 0;
    virtual void SetTimeoutMS(unsigned int timeoutMs) = 0;  // 1233 when refused
    unsigned int GetTimeoutMS() const { return timeoutMs_; }
    virtual void InitialFlushIfNeeded() {}
    // Ends the connection in both directions; a blocked ReadStream returns at once.
    virtual void EndConnection() = 0;
    // Frees the connection's resources once no thread uses it any more; afterwards reads fail
    // and the receive buffer reads 0 and 0.
    virtual void Release() = 0;
    // Receive buffer size and bytes waiting in it; 1233 when the system refuses to tell.
    virtual void GetHostReceiveBuffer(unsigned int* size, unsigned int* backlog) = 0;

    // Logs the failed receive and throws 1264 when some bytes came, else 1263.
    [[noreturn]] void LogAndThrowError(int expectedBytes, int gotBytes);
    // Wait increment of an infinite receive time-out: c = 1000 / transfersPerSecond (0 when
    // that is 0); 2 * msPerPacket when c < msPerPacket, otherwise c.
    static int GetInfiniteTimeoutIncrement(int transfersPerSecond, int msPerPacket);
    int GetUserHandle() const { return userHandle_; }
    // True when the last failed receive was the receive time-out, not the end of the
    // connection or another error.
    bool LastFailureWasTimeout() const;

  protected:
    int userHandle_;
    unsigned int timeoutMs_ = 0;
    int lastErrno_ = 0;
};
