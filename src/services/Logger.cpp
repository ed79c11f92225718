#include "services/Logger.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/circular_buffer.hpp>

#include "CorvaneM.h"
#include "lifecycle/ProcessLifetime.h"
#include "platform/PlatformFactory.h"
#include "services/LibraryConfigurations.h"
#include "services/LogFile.h"
#include "services/LogPacketInterpreter.h"

const char* const Logger::STREAM_PACKET_WHITESPACE = "        ";
const char* const Logger::NEW_FRAME_WHITESPACE =
    "                                                        \t                          ";

namespace {

constexpr std::size_t kFormatBufferBytes = 1040;  // Logf results keep 1039 characters
constexpr std::size_t kInitialCapacity = 4000;

bool IsDefaultPath(const std::string& path) {
    static const std::string word = "default";
    return path.size() == word.size() &&
           std::equal(path.begin(), path.end(), word.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

int ClampToInt(int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

std::string FormatMessage(const char* format, va_list args) {
    if (!format) return std::string();
    char buf[kFormatBufferBytes];
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    if (n < 0) return std::string();
    return std::string(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

std::string OverflowMessage(uint64_t lost) {
    return "Logger buffer overflow. " + std::to_string(lost) +
           " log message(s) overwritten. "
           "Consider increasing ZRN_DEBUG_LOG_BUFFER_MAX_SIZE or decreasing "
           "ZRN_DEBUG_LOG_SLEEP_TIME_MS. (See ZRN_WriteLibraryConfigS in CorvaneM.h)";
}

// The singleton's object is never freed: hot paths keep a raw pointer to it, so teardown
// only shuts it down (writer joined, file closed, everything dropped from then on).
enum InitState { kUninitialized, kInitializing, kInitialized };
std::atomic<int> gInitState{kUninitialized};

}  // namespace

LazySingleton<Logger, SingletonRetention::ReleasedAtTeardown> Logger::singleton_;

struct Logger::Impl {
    using Clock = std::chrono::steady_clock;

    explicit Impl(Logger& owner) : self(owner), file(owner.status_) {}
    Logger& self;  // mode, level, status and the run lock live there (read inline)

    // The other settings mirrored from the configuration registry.
    std::atomic<int64_t> sleepMs{20};
    std::atomic<int64_t> maxFileSize{50000};
    std::atomic<int64_t> capacitySetting{static_cast<int64_t>(kInitialCapacity)};
    std::atomic<bool> interpretPackets{true};
    std::atomic<bool> stop{false};
    std::atomic<bool> shutDown{false};

    std::mutex entriesMutex;  // one append; never held across file I/O
    boost::circular_buffer<LogEntry> entries{kInitialCapacity};
    uint64_t overwritten = 0;  // since creation, never reset
    bool errorSeen = false;
    uint64_t appended = 0;                 // entries appended since creation (entriesMutex)
    std::atomic<uint64_t> writtenUpTo{0};  // all entries up to this count are written

    std::mutex pathMutex;
    std::string defaultPath;
    std::string configuredPath;

    LogFile file;

    std::mutex threadMutex;  // the writer's thread object
    std::thread writer;
    std::mutex sleepMutex;
    std::condition_variable wake;

    LogPacketInterpreter packets;

    std::vector<LogEntry> batch;  // used by the writer only

    void Append(LogEntry&& entry);
    void StartWriter();
    void SetMode(int64_t value);

    bool HasWritableWork();
    void LoggerRun() noexcept;
    enum class RunEnd { kStopped, kRetired };
    RunEnd RunLoop();
    bool TryRetire();
    void SleepOnePass();
    void ApplyCapacity();

    void WriteOut();
    std::string WantedPath();
    void DumpLogBuffer();
    bool DumpLogEntry(const LogEntry& entry);
    void Requeue(std::size_t from);
};

// ---- Appending (any thread) --------------------------------------------------------------

void Logger::Impl::Append(LogEntry&& entry) {
    const bool isError = entry.level > ZRN_USER;
    {
        std::lock_guard<std::mutex> lock(entriesMutex);
        if (entries.full()) ++overwritten;
        entries.push_back(std::move(entry));
        ++appended;
        if (isError) errorSeen = true;
    }
    // Also after the append: a writer that retired just before it would otherwise leave the
    // entry in the buffer until the next call.
    self.StartIfNeeded();
}

void Logger::Impl::StartWriter() {
    bool expected = false;
    if (!self.running_.compare_exchange_strong(expected, true)) return;
    std::lock_guard<std::mutex> lock(threadMutex);
    if (stop.load()) {
        self.running_.store(false);
        return;
    }
    // A previous writer has released the run lock and is returning; reap it.
    if (writer.joinable()) writer.join();
    try {
        writer = std::thread([this] { LoggerRun(); });
    } catch (...) {
        self.running_.store(false);
        throw;
    }
}

void Logger::Impl::SetMode(int64_t value) {
    self.mode_.store(ClampToInt(value));
    // Entries held back in ON_ERROR mode go out at once when the mode becomes CONTINUOUS.
    self.StartIfNeeded();
}

// ---- The writer thread -------------------------------------------------------------------

bool Logger::Impl::HasWritableWork() {
    std::lock_guard<std::mutex> lock(entriesMutex);
    if (entries.empty()) return false;
    const int mode = self.mode_.load(std::memory_order_relaxed);
    return mode == ZRN_DEBUG_LOG_MODE_CONTINUOUS ||
           (mode == ZRN_DEBUG_LOG_MODE_ON_ERROR && errorSeen);
}

void Logger::Impl::LoggerRun() noexcept {
    RunEnd end = RunEnd::kStopped;
    try {
        end = RunLoop();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Logger::LoggerRun(): caught std::bad_alloc&\n");
    } catch (const std::length_error&) {
        std::fprintf(stderr, "Logger error: caught std::length_error&\n");
    } catch (...) {
    }
    // A retired writer has already released the run lock (a successor may own it now).
    if (end != RunEnd::kRetired) self.running_.store(false);
}

Logger::Impl::RunEnd Logger::Impl::RunLoop() {
    std::optional<Clock::time_point> idleSince;
    while (!stop.load()) {
        try {
            if (HasWritableWork()) {
                WriteOut();
                idleSince.reset();
            } else {
                const auto now = Clock::now();
                const auto limit =
                    std::chrono::milliseconds(2 * std::max<int64_t>(1, sleepMs.load()) + 100);
                if (!idleSince) {
                    idleSince = now;
                } else if (now - *idleSince > limit) {
                    if (TryRetire()) return RunEnd::kRetired;
                    idleSince.reset();
                }
            }
            ApplyCapacity();
        } catch (int code) {
            std::fprintf(stderr, "Logger::LoggerRun(): caught error %d\n", code);
        }
        SleepOnePass();
    }
    return RunEnd::kStopped;
}

// Releases the run lock; keeps running when work arrived meanwhile and no other writer took
// the lock, so that no entry is left behind by a retiring writer.
bool Logger::Impl::TryRetire() {
    self.running_.store(false);
    if (!HasWritableWork()) return true;
    bool expected = false;
    return !self.running_.compare_exchange_strong(expected, true);
}

void Logger::Impl::SleepOnePass() {
    // At least 1 ms, so that a sleep time of 0 does not turn the writer into a busy loop.
    const auto pause = std::chrono::milliseconds(std::max<int64_t>(1, sleepMs.load()));
    std::unique_lock<std::mutex> lock(sleepMutex);
    wake.wait_for(lock, pause, [this] { return stop.load(); });
}

void Logger::Impl::ApplyCapacity() {
    // A capacity below 1 would drop every entry; 1 is the smallest useful buffer.
    const auto wanted = static_cast<std::size_t>(std::max<int64_t>(1, capacitySetting.load()));
    std::lock_guard<std::mutex> lock(entriesMutex);
    // Keeps the oldest entries when shrinking; those discarded are not counted as lost.
    if (wanted != entries.capacity()) entries.set_capacity(wanted);
}

// ---- The file ----------------------------------------------------------------------------

void Logger::Impl::WriteOut() {
    // Without a healthy file the entries stay buffered for the next attempt.
    if (!file.Use(WantedPath())) return;
    DumpLogBuffer();
}

std::string Logger::Impl::WantedPath() {
    std::lock_guard<std::mutex> lock(pathMutex);
    return IsDefaultPath(configuredPath) ? defaultPath : configuredPath;
}

void Logger::Impl::DumpLogBuffer() {
    uint64_t lost;
    uint64_t taken;
    {
        std::lock_guard<std::mutex> lock(entriesMutex);
        taken = appended;
        lost = overwritten;
        batch.assign(std::make_move_iterator(entries.begin()),
                     std::make_move_iterator(entries.end()));
        entries.clear();
        // Cleared with the take: an error logged during this write-out triggers the next.
        errorSeen = false;
    }
    bool healthy = lost == 0 || DumpLogEntry(LogEntry{OverflowMessage(lost), ZRN_ERROR, 0});
    std::size_t written = 0;
    while (healthy && written < batch.size()) {
        healthy = DumpLogEntry(batch[written]);
        if (healthy) ++written;
    }
    // What a failed file could not take goes back for the next write-out.
    const bool all = written == batch.size();
    Requeue(written);
    batch.clear();
    if (all) writtenUpTo.store(taken);
}

bool Logger::Impl::DumpLogEntry(const LogEntry& entry) {
    return file.Write(entry, self.level_.load(std::memory_order_relaxed),
                      maxFileSize.load(std::memory_order_relaxed));
}

// Puts batch[from..] back in front of the entries logged meanwhile. When the buffer cannot
// hold them all, the oldest are the ones lost, and they are counted as overwritten.
void Logger::Impl::Requeue(std::size_t from) {
    if (from >= batch.size()) return;
    std::lock_guard<std::mutex> lock(entriesMutex);
    for (std::size_t i = batch.size(); i > from; --i) {
        if (entries.full()) {
            overwritten += i - from;
            break;
        }
        if (batch[i - 1].level > ZRN_USER) errorSeen = true;
        entries.push_front(std::move(batch[i - 1]));
    }
}

// ---- Logger ------------------------------------------------------------------------------

Logger::Logger(const std::string& defaultPath) : impl_(std::make_unique<Impl>(*this)) {
    // The default path is known before the registry is read, so that a path set while the
    // registry is being created (its start-up file) is not overwritten by Initialize.
    impl_->defaultPath = defaultPath;
    impl_->configuredPath = defaultPath;
}

Logger::~Logger() {
    Shutdown();
}

void Logger::Shutdown() {
    Impl& s = *impl_;
    if (s.shutDown.exchange(true)) return;
    ready_.store(false);
    s.stop.store(true);
    { std::lock_guard<std::mutex> lock(s.sleepMutex); }
    s.wake.notify_all();
    std::thread writer;
    {
        std::lock_guard<std::mutex> lock(s.threadMutex);
        writer = std::move(s.writer);
    }
    if (writer.joinable()) {
        // The writer never owns a reference to the logger, so this is another thread; if it
        // ever were the writer itself, joining would deadlock.
        if (writer.get_id() == std::this_thread::get_id()) {
            writer.detach();
        } else {
            writer.join();
        }
    }
    // Entries logged just before unload are still written rather than lost.
    try {
        if (s.HasWritableWork()) s.WriteOut();
    } catch (...) {
    }
    mode_.store(ZRN_DEBUG_LOG_MODE_NEVER);
    s.file.Close();
}

bool Logger::Flush(std::chrono::milliseconds timeout) {
    Impl& s = *impl_;
    uint64_t target;
    {
        std::lock_guard<std::mutex> lock(s.entriesMutex);
        target = s.appended;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (s.writtenUpTo.load() >= target) return true;
        if (mode_.load() == ZRN_DEBUG_LOG_MODE_NEVER) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        StartIfNeeded();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

Logger* Logger::Create() {
    // Asked before the creation lock, so that nothing the platform does on creation can
    // come back here while the lock is held.
    const std::string defaultPath = PlatformFactory::GetPlatform()->GetLogFileName();
    return singleton_
        .Get([&defaultPath] {
            std::unique_ptr<Logger> fresh(zrn::KeptForProcess(new Logger(defaultPath)));
            // The teardown's release shuts the logger down; the memory stays (see singleton_).
            std::shared_ptr<Logger> shared(fresh.get(), [](Logger* l) { l->Shutdown(); });
            fresh.release();
            return shared;
        })
        .get();
}

// Reading the registry happens outside the creation lock: creating the registry may log
// (creating-thread re-entry gets the logger with its initial settings), and another thread
// logging meanwhile must not wait on a lock held across the registry's creation.
void Logger::InitializeOnce() {
    int expected = kUninitialized;
    if (!gInitState.compare_exchange_strong(expected, kInitializing)) return;
    try {
        Initialize();
        gInitState.store(kInitialized, std::memory_order_release);
    } catch (...) {
        gInitState.store(kUninitialized);
        throw;
    }
    ready_.store(true, std::memory_order_release);
    // A teardown that raced with the initialization wins.
    if (impl_->shutDown.load()) ready_.store(false);
}

void Logger::Initialize() {
    auto config = LibraryConfigurations::GetInstance();
    Logger* self = this;  // lives as long as the process (see singleton_)
    Impl* s = impl_.get();
    using IntCallback = LibraryConfigurations::IntCallback;
    config->RegisterCallback(ZRN_DEBUG_LOG_LEVEL,
                             IntCallback([self](int64_t v) { self->level_.store(ClampToInt(v)); }));
    config->RegisterCallback(ZRN_DEBUG_LOG_MODE, IntCallback([s](int64_t v) { s->SetMode(v); }));
    config->RegisterCallback(ZRN_DEBUG_LOG_SLEEP_TIME_MS,
                             IntCallback([s](int64_t v) { s->sleepMs.store(v); }));
    config->RegisterCallback(ZRN_DEBUG_LOG_FILE_MAX_SIZE,
                             IntCallback([s](int64_t v) { s->maxFileSize.store(v); }));
    config->RegisterCallback(ZRN_DEBUG_LOG_BUFFER_MAX_SIZE,
                             IntCallback([s](int64_t v) { s->capacitySetting.store(v); }));
    config->RegisterCallback(
        ZRN_DEBUG_LOG_SHOULD_INTERPRET_PACKETS,
        LibraryConfigurations::BoolCallback([s](bool v) { s->interpretPackets.store(v); }));

    level_.store(ClampToInt(config->GetInt(ZRN_DEBUG_LOG_LEVEL)));
    mode_.store(ClampToInt(config->GetInt(ZRN_DEBUG_LOG_MODE)));
    s->sleepMs.store(config->GetInt(ZRN_DEBUG_LOG_SLEEP_TIME_MS));
    s->maxFileSize.store(config->GetInt(ZRN_DEBUG_LOG_FILE_MAX_SIZE));
    s->capacitySetting.store(config->GetInt(ZRN_DEBUG_LOG_BUFFER_MAX_SIZE));
    s->interpretPackets.store(config->GetBool(ZRN_DEBUG_LOG_SHOULD_INTERPRET_PACKETS));
}

Logger* Logger::GetLoggerSlow() {
    Logger* logger = singleton_.Peek();
    if (!logger) logger = Create();
    if (logger->impl_->shutDown.load()) throw ZRNE_UNKNOWN_ERROR;
    if (gInitState.load(std::memory_order_acquire) != kInitialized) logger->InitializeOnce();
    logger->StartIfNeeded();
    return logger;
}

std::shared_ptr<Logger> Logger::GetLogger() {
    GetLoggerRaw();
    std::shared_ptr<Logger> shared = singleton_.Existing();
    if (!shared) throw ZRNE_UNKNOWN_ERROR;
    return shared;
}

void Logger::SetRegisterLookup(RegisterLookup lookup) {
    LogPacketInterpreter::SetRegisterLookup(std::move(lookup));
}

void Logger::Append(int level, std::string&& message, int handle) {
    impl_->Append(LogEntry{std::move(message), level, handle});
}

void Logger::StartWriter() noexcept {
    try {
        impl_->StartWriter();
    } catch (...) {
        // No thread now: the entries stay buffered and the next call tries again.
    }
}

void Logger::Logf(int level, const char* format, ...) {
    if (!ShouldLog(level)) return;
    va_list args;
    va_start(args, format);
    std::string message = FormatMessage(format, args);
    va_end(args);
    Append(level, std::move(message), 0);
}

void Logger::Logf(int level, int handle, const char* format, ...) {
    if (!ShouldLog(level)) return;
    va_list args;
    va_start(args, format);
    std::string message = FormatMessage(format, args);
    va_end(args);
    Append(level, std::move(message), handle);
}

void Logger::LogPacket(int handle, int direction, const uint8_t* bytes, std::size_t length,
                       const char* prefix) {
    if (!ShouldLog(ZRN_PACKET) || !bytes) return;
    LogPacketInterpreter::Packet packet{
        ZRN_PACKET, handle, direction, bytes, length, prefix, impl_->interpretPackets.load()};
    Append(ZRN_PACKET, impl_->packets.Describe(packet), handle);
}

void Logger::LogStreamPacket(int handle, int direction, const uint8_t* bytes, std::size_t length,
                             const char* prefix) {
    if (!ShouldLog(ZRN_STREAM_PACKET) || !bytes) return;
    LogPacketInterpreter::Packet packet{ZRN_STREAM_PACKET,
                                        handle,
                                        direction,
                                        bytes,
                                        length,
                                        prefix,
                                        impl_->interpretPackets.load()};
    Append(ZRN_STREAM_PACKET, impl_->packets.Describe(packet), handle);
}

void Logger::SetFileOut(const std::string& path) {
    std::lock_guard<std::mutex> lock(impl_->pathMutex);
    impl_->configuredPath = IsDefaultPath(path) ? impl_->defaultPath : path;
}

std::string Logger::GetFileName() {
    std::string open = impl_->file.OpenPath();
    if (!open.empty() || !running_.load()) return open;
    std::lock_guard<std::mutex> lock(impl_->pathMutex);
    return impl_->configuredPath;
}

void Logger::ResetLog() {
    impl_->file.Reset();
}

std::size_t Logger::BufferCapacity() {
    std::lock_guard<std::mutex> lock(impl_->entriesMutex);
    return impl_->entries.capacity();
}

bool Logger::WriterRunning() const {
    return running_.load();
}

// ---- Logging that never fails the caller --------------------------------------------------

void ZrnLog(int level, const std::string& message, int handle) noexcept {
    try {
        Logger::GetLoggerRaw()->Log(level, message, handle);
    } catch (...) {
    }
}

void ZrnLogf(int level, int handle, const char* format, ...) noexcept {
    try {
        Logger* logger = Logger::GetLoggerRaw();
        if (!logger->ShouldLog(level)) return;
        std::string message;
        va_list args;
        va_start(args, format);
        try {
            message = FormatMessage(format, args);
        } catch (...) {
            va_end(args);
            return;
        }
        va_end(args);
        logger->Log(level, message, handle);
    } catch (...) {
    }
}
