#pragma once
// The file side of the log: the open file (emptied whenever it is opened), its size limit and
// the line format of an entry. Thread-safe; each call holds the file mutex for its duration.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "services/Logger.h"

class LogFile {
  public:
    // `status` receives 0 (healthy), 202 (failed stream) or 204 (no stream).
    explicit LogFile(std::atomic<int>& status) : status_(status) {}

    // Makes `path` the open, healthy file (`FileManagement`): nothing happens when it already
    // is; otherwise it is opened and emptied. False, with the warning on standard error, when
    // it cannot be opened.
    bool Use(const std::string& path);

    // Writes one line (`DumpLogEntry`); an entry below `level` is skipped. A file past
    // `maxSize` characters restarts with the truncation notice first. False when the file
    // cannot take the entry (nothing was written).
    bool Write(const Logger::LogEntry& entry, int level, int64_t maxSize);

    // Empties the open file; nothing to do when none is open; throws 202 when reopening fails.
    void Reset();

    bool Healthy();
    std::string OpenPath();  // "" until a file was opened
    void Close();

  private:
    void Open(const std::string& path);
    bool StreamHealthy() const { return stream_ && stream_->is_open() && stream_->good(); }
    void StoreStreamStatus();
    void CheckFileSize(int64_t maxSize);
    const std::string& TimeStamp();

    std::atomic<int>& status_;
    std::mutex mutex_;
    std::string openPath_;
    std::unique_ptr<std::ofstream> stream_;
    std::time_t stampSecond_ = -1;
    std::string stamp_;
};
