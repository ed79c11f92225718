#pragma once
// The process-wide debug log: callers append to an in-memory ring under one short lock; a
// writer thread, started on demand and ending when idle, moves entries to the log file.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "CorvaneM.h"
#include "lifecycle/LazySingleton.h"

class Logger {
  public:
    struct LogEntry {
        std::string message;
        int32_t level = 0;
        int32_t handle = 0;  // 0 = none
    };

    // What the packet dumps need to know about the register at a Modbus address.
    struct RegisterInfo {
        std::string name;
        int type = 0;  // ZRN_DataType
    };
    // Throws ZRNE_INVALID_ADDRESS (1250) when no register covers the address (any other
    // failure is treated the same way). Called on the logging thread, outside the log's locks,
    // and only at PACKET level.
    using RegisterLookup = std::function<RegisterInfo(int address)>;

    // Indentation of the frame lines of packet dumps.
    static const char* const STREAM_PACKET_WHITESPACE;
    static const char* const NEW_FRAME_WHITESPACE;

    // The singleton, created on first use; starts the writer when needed. Throws 1221 once
    // the library is being unloaded.
    static std::shared_ptr<Logger> GetLogger();
    // The same without a reference count, for hot paths: the object stays valid for the
    // life of the process (after teardown it drops everything and this throws 1221).
    static Logger* GetLoggerRaw() {
        Logger* logger = singleton_.Peek();
        if (!logger || !logger->ready_.load(std::memory_order_acquire)) return GetLoggerSlow();
        logger->StartIfNeeded();
        return logger;
    }

    // Installs the register name/type source of the packet dumps (the register constants do
    // this when they are created); without one, frames are shown as bytes only.
    static void SetRegisterLookup(RegisterLookup lookup);

    // Cheap test done before any formatting: false when the entry would be dropped.
    bool ShouldLog(int level) const {
        return mode_.load(std::memory_order_relaxed) != ZRN_DEBUG_LOG_MODE_NEVER &&
               level >= level_.load(std::memory_order_relaxed);
    }

    void Log(int level, const std::string& message, int handle = 0) {
        if (ShouldLog(level)) Append(level, std::string(message), handle);
    }
    void Log(int level, const char* message, int handle = 0) {
        if (ShouldLog(level)) Append(level, std::string(message ? message : ""), handle);
    }
    // printf-style; the result is cut to 1039 characters.
    void Logf(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void Logf(int level, int handle, const char* format, ...) __attribute__((format(printf, 4, 5)));

    // Packet dumps: direction 1 = sent, 0 = received; prefix may be null.
    void LogPacket(int handle, int direction, const uint8_t* bytes, std::size_t length,
                   const char* prefix);
    void LogStreamPacket(int handle, int direction, const uint8_t* bytes, std::size_t length,
                         const char* prefix);

    void SetFileOut(const std::string& path);
    std::string GetFileName();
    void ResetLog();  // throws 202 when the reset leaves the stream failed
    int GetStatus() const { return status_.load(std::memory_order_relaxed); }
    // Waits until every entry appended before the call has been written (or the log will not
    // write it), at most `timeout`; true when written. For a process about to end abruptly.
    bool Flush(std::chrono::milliseconds timeout);

    // Starts the writer when it is not running and the mode is not NEVER; never throws (a
    // writer that cannot start leaves the entries buffered for the next call).
    void StartIfNeeded() {
        if (mode_.load(std::memory_order_relaxed) == ZRN_DEBUG_LOG_MODE_NEVER) return;
        if (!running_.load(std::memory_order_acquire)) StartWriter();
    }

    ~Logger();

  private:
    explicit Logger(const std::string& defaultPath);
    static Logger* GetLoggerSlow();
    void Append(int level, std::string&& message, int handle);
    void StartWriter() noexcept;
    void Initialize();
    void InitializeOnce();
    void Shutdown();
    static Logger* Create();
    // Seen by tests through LoggerAccess.
    std::size_t BufferCapacity();
    bool WriterRunning() const;

    // State read on every call, kept here so that the tests above compile inline.
    // The teardown's release only shuts the object down, it is never freed: hot paths keep
    // the raw pointer.
    static LazySingleton<Logger, SingletonRetention::ReleasedAtTeardown> singleton_;
    std::atomic<bool> ready_{false};  // settings read from the registry, not shut down
    std::atomic<int> mode_{ZRN_DEBUG_LOG_MODE_NEVER};
    std::atomic<int> level_{ZRN_INFO};
    std::atomic<int> status_{ZRNE_DEBUG_LOG_FILE_NOT_OPEN};
    // The run lock: at most one writer. Taken with a compare-and-swap so that the starting
    // thread can hand it to the writer, which releases it when it ends.
    std::atomic<bool> running_{false};

    struct Impl;
    std::unique_ptr<Impl> impl_;
    friend struct LoggerAccess;
};

// Logging that never fails the caller: these swallow every failure (including a library in
// teardown), so any code path, destructors included, may use them.
void ZrnLog(int level, const std::string& message, int handle = 0) noexcept;
void ZrnLogf(int level, int handle, const char* format, ...) noexcept
    __attribute__((format(printf, 3, 4)));
