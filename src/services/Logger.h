#pragma once
// The process-wide debug log: callers append to an in-memory ring under one short lock; a
// writer thread, started on demand and ending when idle, moves entries to the log file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class Logger {
public:
    // The singleton, created on first use; starts the writer when needed. Throws 1221 once
    // the library is being unloaded.
    static std::shared_ptr<Logger> GetLogger();

    // Cheap test done before any formatting: false when the entry would be dropped.
    bool ShouldLog(int level) const;

    void Log(int level, const std::string& message, int handle = 0);
    // printf-style; the result is cut to 1039 characters.
    void Logf(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void Logf(int level, int handle, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    // Packet dumps: direction 1 = sent, 0 = received; prefix may be null.
    void LogPacket(int handle, int direction, const uint8_t* bytes, std::size_t length,
                   const char* prefix);
    void LogStreamPacket(int handle, int direction, const uint8_t* bytes, std::size_t length,
                         const char* prefix);

    void SetFileOut(const std::string& path);
    std::string GetFileName();
    void ResetLog();  // throws 202 when the reset leaves the stream failed
    int GetStatus() const;

    ~Logger();

private:
    Logger();
    struct Impl;
    std::unique_ptr<Impl> impl_;
    friend struct LoggerAccess;
};

// Logging that never fails the caller: these swallow every failure (including a library in
// teardown), so any code path, destructors included, may use them.
void ZrnLog(int level, const std::string& message, int handle = 0) noexcept;
void ZrnLogf(int level, int handle, const char* format, ...) noexcept
    __attribute__((format(printf, 3, 4)));
