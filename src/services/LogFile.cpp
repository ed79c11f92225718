/*
 * Writes log entries to a file as one timestamped line each, carrying the level name and, when
 * nonzero, the handle. Use opens the wanted path, emptying it, unless it is already the healthy
 * open file. Write then checks stream health, filters by level, restarts the file once its write
 * position passes the size limit, and flushes each line. Public methods take mutex_, and the
 * private helpers assume it is held. Stream health is mirrored into the shared status_ atomic.
 */
#include "services/LogFile.h"

#include <cstdio>

#include "CorvaneM.h"

namespace {

struct LevelNameRow {
    int level;
    const char* name;
};
constexpr LevelNameRow kLevelNames[] = {
    {ZRN_STREAM_PACKET, "STREAM_PACKET"},
    {ZRN_TRACE, "TRACE"},
    {ZRN_DEBUG, "DEBUG"},
    {ZRN_INFO, "INFO"},
    {ZRN_PACKET, "PACKET"},
    {ZRN_WARNING, "WARNING"},
    {ZRN_USER, "USER"},
    {ZRN_ERROR, "ERROR"},
    {ZRN_FATAL, "FATAL"},
};

// Linear search of kLevelNames; a level missing from the table prints as "UNKNOWN LEVEL".
const char* LevelName(int level) {
    for (const auto& row : kLevelNames) {
        if (row.level == level) return row.name;
    }
    return "UNKNOWN LEVEL";
}

std::string TruncationLine(int64_t maxSize) {
    return "***Log file truncated after exceeding log file max size of approximately " +
           std::to_string(maxSize) +
           " characters, see the driver configurations section of CorvaneM.h for more info.***";
}

}  // namespace

bool LogFile::Use(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The path is already open and healthy, so its content is kept rather than emptied again, and
    // a stale failure status is cleared.
    if (path == openPath_ && StreamHealthy()) {
        status_.store(ZRNE_NOERROR);
        return true;
    }
    Open(path);
    if (StreamHealthy()) return true;
    std::fprintf(stderr, "ZRN Warning: Log file %s could not be opened for writing\n",
                 path.c_str());
    return false;
}

// Under mutex_. Truncates: a process starts each log file empty. The open path becomes
// `path` even when opening fails, so that the next write-out tries it again.
void LogFile::Open(const std::string& path) {
    stream_.reset();
    stream_ = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc);
    openPath_ = path;
    StoreStreamStatus();
}

void LogFile::StoreStreamStatus() {
    if (StreamHealthy()) {
        status_.store(ZRNE_NOERROR);
    } else {
        status_.store(stream_ && stream_->is_open() ? ZRNE_DEBUG_LOG_FAILURE
                                                    : ZRNE_DEBUG_LOG_FILE_NOT_OPEN);
    }
}

bool LogFile::Write(const Logger::LogEntry& entry, int level, int64_t maxSize) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Refreshes status_ first, so a stream that went bad since the last call is reported even when
    // no entry gets written.
    StoreStreamStatus();
    if (!StreamHealthy()) {
        std::fputs("Log failure\n", stderr);
        return false;
    }
    // Entries logged before the level was raised are not written.
    if (entry.level < level) return true;
    std::string line = TimeStamp();
    // For example, with maxSize 50000 and tellp at 50010, the file is reopened empty, the notice
    // goes in, and this entry follows it.
    CheckFileSize(maxSize);
    // Reopening can fail; then no part of the entry is written.
    if (!StreamHealthy()) return false;
    line += ' ';
    line += LevelName(entry.level);
    line += " - ";
    if (entry.handle != 0) {
        char handle[32];
        // With "% 3d", handle 5 gives "handle   5: ".
        std::snprintf(handle, sizeof handle, "handle % 3d: ", entry.handle);
        line += handle;
    }
    line += entry.message;
    line += '\n';
    stream_->write(line.data(), static_cast<std::streamsize>(line.size()));
    stream_->flush();
    // A failed write here shows up only in status_; the next Write finds the stream unhealthy and
    // returns false.
    if (!stream_->good()) status_.store(ZRNE_DEBUG_LOG_FAILURE);
    return true;
}

// Under mutex_. The size is counted in characters written, so a file never grows much
// beyond the maximum plus one entry.
void LogFile::CheckFileSize(int64_t maxSize) {
    const std::streamoff position = stream_->tellp();
    // A tellp of -1 means the position is unknown; the file is then left as it is.
    if (position < 0 || position <= maxSize) return;
    Open(openPath_);
    if (!StreamHealthy()) return;
    *stream_ << TruncationLine(maxSize) << '\n';
}

void LogFile::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    // With no open stream, nothing is done, so no file is created at openPath_.
    if (!stream_ || !stream_->is_open()) return;
    Open(openPath_);
    if (!StreamHealthy()) {
        status_.store(ZRNE_DEBUG_LOG_FAILURE);
        throw ZRNE_DEBUG_LOG_FAILURE;
    }
}

bool LogFile::Healthy() {
    std::lock_guard<std::mutex> lock(mutex_);
    return StreamHealthy();
}

std::string LogFile::OpenPath() {
    std::lock_guard<std::mutex> lock(mutex_);
    return openPath_;
}

void LogFile::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    // openPath_ is kept, so OpenPath still names the last file, while Reset finds no stream and
    // does nothing.
    stream_.reset();
}

// Under mutex_. Local time of writing, formatted once per second.
const std::string& LogFile::TimeStamp() {
    const std::time_t now = std::time(nullptr);
    // Entries within the same second reuse the cached text instead of calling localtime_r and
    // strftime again.
    if (now == stampSecond_) return stamp_;
    std::tm local{};
    localtime_r(&now, &local);
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, "[%b %d %H:%M:%S %Y]", &local);
    stamp_.assign(buf, n);
    stampSecond_ = now;
    return stamp_;
}
