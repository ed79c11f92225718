/*
 * Starts, stops and restarts a device's stream under the device's stream lock. StreamStart checks
 * its arguments, raises process priority, stops any stream manager still installed and fills a
 * StreamInitializer. It then has PrepareStream write the whole stream configuration to the device
 * in one batch and read back the rate the device settled on. From that it installs an out-only
 * manager or a stream-in manager with channel gains, calibrator and a connection factory.
 * Stream-out rates are checked and their buffers primed before the manager starts; StreamStop and
 * StreamRestart act on that installed manager.
 */
#include "core/StreamStarter.h"

#include <chrono>
#include <string>
#include <vector>

#include "CorvaneM.h"
#include "base/DeviceUtilities.h"
#include "constants/ErrorInterpreter.h"
#include "conversion/CalibratorFactory.h"
#include "core/DeviceFactory.h"
#include "core/NetworkTransport.h"
#include "core/ZRNDev.h"
#include "platform/Platform.h"
#include "platform/PlatformFactory.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"
#include "stream/StreamConfiguration.h"
#include "stream/StreamInNanny.h"
#include "stream/StreamOut.h"
#include "stream/StreamOutOnlyNanny.h"
#include "stream/StreamRegisterIO.h"
#include "transports/AutoResponseConnection.h"
#include "transports/Connection.h"

namespace {

// Device register addresses used by stream setup; scan-list entries sit two addresses apart, so
// entry i is written to kScanList + 2 * i.
constexpr int kScanRate = 4002;
constexpr int kNumAddresses = 4004;
constexpr int kSamplesPerPacket = 4006;
constexpr int kSettling = 4008;
constexpr int kDataTarget = 4016;
constexpr int kReserved = 4018;
constexpr int kBurstScans = 4020;
constexpr int kScanList = 4100;
constexpr int kEnable = 4990;

// Defaults before StreamStart fills it in: streamMode becomes 0 on WiFi and 1 otherwise, and
// PrepareStream rejects mode 2 and above when any stream-in channel is present.
struct StreamInitializer {
    int streamMode = 1;
    int numAddresses = 0;
    const int* scanList = nullptr;
    uint32_t bufferMaxNumSeconds = 20;
    bool autoRecovery = true;
    bool writeScanRate = true;
    int scansPerRead = 1;
    int numStreamInChannels = 0;
    uint32_t burstNumScans = 0;
};

DeviceFactory& Factory() {
    return PlatformFactory::GetPlatformReference().GetDeviceFactoryReference();
}

// Undoes the process priority raise on every path that leaves no stream running.
class PriorityRaise {
  public:
    // Priority is raised only when the priority mode setting is 1. Keep hands the matching
    // decrement over to StreamStop, which decrements under the same setting.
    PriorityRaise() {
        raised_ = LibraryConfigurations::GetInstanceReference().GetInt(
                      ZRN_STREAM_PROCESS_PRIORITY_MODE) == 1;
        if (raised_) PlatformFactory::GetPlatform()->IncrementProcessPriorityCount(0);
    }
    ~PriorityRaise() {
        if (raised_) PlatformFactory::GetPlatform()->DecrementProcessPriorityCount(0);
    }
    void Keep() { raised_ = false; }

  private:
    bool raised_;
};

// Mode 0 always gives 16, whatever the connection; the other modes choose by connection type, and
// any type but USB, Ethernet or WiFi throws.
int DataTarget(const ZRNDev& device, int streamMode) {
    if (streamMode == 0) return 16;
    switch (static_cast<ZRN_ConnectionType>(device.GetDeviceFacts().connectionType)) {
        case ZRN_ConnectionType::USB:
            return 2;
        case ZRN_ConnectionType::ETHERNET:
            return 1;
        case ZRN_ConnectionType::WIFI:
            return 4;
        default:
            throw ZRNE_INVALID_CONNECTION_TYPE;
    }
}

// Counts 16-bit words per scan for this scan list, then lets StreamConfiguration cap words per
// packet by the device's packet size, the rate and scans per read.
uint32_t WordsPerPacket(const ZRNDev& device, const StreamInitializer& init, double rate) {
    const DeviceFacts facts = device.GetDeviceFacts();
    const int wordsPerScan = StreamConfiguration::CountStream16BitWordsPerScan(
        facts.deviceType, init.numAddresses, init.scanList);
    return StreamConfiguration::LimitDataWordsPerPacket(facts.packetMaxNumBytes, rate, wordsPerScan,
                                                        init.scansPerRead);
}

// Collects every write into frames and sends them in one Execute at the end, in this order: burst
// count (only when nonzero), address count, scan list, reserved 0, rate (when writeScanRate),
// samples per packet, data target and, when needed, settling. With 3 addresses, for example, the
// scan list goes to kScanList, kScanList + 2 and kScanList + 4.
void DeviceStreamSetup(const std::shared_ptr<ZRNDev>& device, const StreamInitializer& init,
                       double requestedRate) {
    std::vector<StreamFrame> frames;
    auto write = [&](int address, int type, double value) {
        frames.push_back({address, type, ZRN_WRITE, value});
    };
    if (init.burstNumScans != 0) write(kBurstScans, ZRN_UINT32, init.burstNumScans);
    write(kNumAddresses, ZRN_UINT32, init.numAddresses);
    for (int i = 0; i < init.numAddresses; ++i)
        write(kScanList + 2 * i, ZRN_UINT32, static_cast<uint32_t>(init.scanList[i]));
    write(kReserved, ZRN_UINT32, 0);
    if (init.writeScanRate) write(kScanRate, ZRN_FLOAT32, requestedRate);
    // Samples per packet is 0 in mode 0 and for out-only scan lists; only pushed modes with
    // stream-in channels compute a packet size.
    const bool pushed = init.streamMode == 1 || init.streamMode == 2;
    write(
        kSamplesPerPacket, ZRN_UINT32,
        pushed && init.numStreamInChannels != 0 ? WordsPerPacket(*device, init, requestedRate) : 0);
    write(kDataTarget, ZRN_UINT32, DataTarget(*device, init.streamMode));
    const int handle = device->GetUserHandle();
    ZrnLog(ZRN_TRACE, "Device stream configuration", handle);
    const DeviceFacts facts = device->GetDeviceFacts();
    // The 1e-6 slack keeps firmware stored as float 1.01 inside the bound. The settling register
    // is read at once, before the batch is sent, and its write goes last in the batch.
    if (facts.deviceType == ZRN_dtK7 && facts.firmware <= 1.01f + 1e-6f) {
        if (StreamRegisterIO::Read(device, kSettling, ZRN_FLOAT32) == 0.0) {
            write(kSettling, ZRN_FLOAT32, 10.0);
            ZrnLog(ZRN_WARNING,
                   "Device stream: old firmware and auto-settling detected. Now setting "
                   "STREAM_SETTLING_US to 10.000000. You should upgrade to a newer firmware "
                   "version (or manually set STREAM_SETTLING_US).",
                   handle);
        }
    }
    StreamRegisterIO::Execute(device, frames);
}

// Non-AIN addresses get index 0 without any device read. For AIN, the range is read from 40000
// above the channel's address, a read failure is logged and its code rethrown, and only the three
// listed device types are accepted.
uint32_t GetChannelGain(const std::shared_ptr<ZRNDev>& device, int address) {
    if (!DeviceUtilities::AddressIsAIN(address)) return 0;
    const int handle = device->GetUserHandle();
    double range;
    try {
        range = StreamRegisterIO::Read(device, 40000 + address, ZRN_FLOAT32);
    } catch (int code) {
        ZrnLog(ZRN_ERROR,
               "Error " + std::to_string(code) +
                   " - Could not read gain/range for stream channel: " + std::to_string(address) +
                   ", attempted to read from address: " + std::to_string(40000 + address),
               handle);
        throw;
    }
    const int type = device->GetDeviceFacts().deviceType;
    if (type != ZRN_dtK4 && type != ZRN_dtK7 && type != ZRN_dtK8) {
        ZrnLogf(ZRN_ERROR, handle,
                "Unknown device type (%d) in ZRPipeline::GetChannelGain, throwing "
                "ZRNE_COULD_NOT_START_STREAM",
                type);
        throw ZRNE_COULD_NOT_START_STREAM;
    }
    // A negative index means the range read is not one the device type allows, so the stream
    // cannot start.
    const int index = StreamConfiguration::RangeIndex(type, address, range);
    if (index < 0) {
        ZrnLog(ZRN_ERROR,
               "Invalid gain/range: " + std::to_string(range) +
                   " for address: " + std::to_string(40000 + address),
               handle);
        throw ZRNE_COULD_NOT_START_STREAM;
    }
    return static_cast<uint32_t>(index);
}

// Creates the calibrator on first use and caches it on the device under the stream lock; the
// stored calibrator is cast to KSeriesCalibrator.
KSeriesCalibrator* CalibratorOf(const std::shared_ptr<ZRNDev>& device,
                                const ZRNDev::StreamLock& lock) {
    if (!device->GetCalibrator(lock)) device->SetCalibrator(CreateKSeriesCalibrator(device), lock);
    return static_cast<KSeriesCalibrator*>(device->GetCalibrator(lock));
}

// The stream connection, made again at each (re)start from the device's connection of the
// moment: the transport's own (USB: the stream endpoint) or a socket to the stream port.
StreamInNanny::ConnectionFactory StreamConnectionFactory(const std::shared_ptr<ZRNDev>& device) {
    // The factory holds only a weak reference, so a manager keeping it does not keep the device
    // alive; once the device is gone, each call throws the invalid-handle code. Port and handle
    // are fixed when the factory is made, while timeout and receive buffer size are read again at
    // every call.
    std::weak_ptr<ZRNDev> weak = device;
    const int port = device->GetStreamPort();
    const int handle = device->GetUserHandle();
    return [weak, port, handle]() -> std::unique_ptr<AutoResponseConnection> {
        std::shared_ptr<ZRNDev> d = weak.lock();
        if (!d) throw ZRNE_INVALID_HANDLE;
        std::shared_ptr<Connection> connection = d->GetConnection();
        const DeviceFacts facts = d->GetDeviceFacts();
        if (auto own = connection->CreateStreamConnection(connection, facts.deviceType)) return own;
        const uint32_t ip = static_cast<uint32_t>(connection->GetIdentifier());  // network order
        auto& config = LibraryConfigurations::GetInstanceReference();
        const int timeout = static_cast<int>(config.GetOpenTimeout(facts.connectionType));
        const auto rcvbuf =
            static_cast<unsigned>(config.GetInt(ZRN_STREAM_TCP_RECEIVE_BUFFER_SIZE));
        return Factory().Sequence().Steps().network->OpenAutoResponseConnection(ip, port, timeout,
                                                                                rcvbuf, handle);
    };
}

// The device may settle on a rate other than the one requested, so the rate read back replaces
// *scanRate and drives the packet size and manager settings. A read-back rate of 0 stops the
// start. The burst count read back is only logged.
void PrepareStream(const std::shared_ptr<ZRNDev>& device, const ZRNDev::StreamLock& lock,
                   StreamInitializer& init, double* scanRate) {
    const int handle = device->GetUserHandle();
    if (init.numAddresses < 1) {
        ZrnLog(ZRN_ERROR,
               "Must provide a positive number of channels for streaming. Provided NumChannels "
               "was: " +
                   std::to_string(init.numAddresses),
               handle);
        throw ZRNE_INVALID_PARAMETER;
    }
    DeviceStreamSetup(device, init, *scanRate);
    const double rate = StreamRegisterIO::Read(device, kScanRate, ZRN_FLOAT32);
    ZrnLog(ZRN_TRACE, "Read scan rate from device: " + std::to_string(rate), handle);
    if (rate == 0.0) {
        ZrnLog(ZRN_ERROR, "Resolved ScanRate was 0", handle);
        throw ZRNE_COULD_NOT_START_STREAM;
    }
    *scanRate = rate;
    const double burst = StreamRegisterIO::Read(device, kBurstScans, ZRN_UINT32);
    ZrnLog(ZRN_TRACE, "Read stream num scans from device (burst): " + std::to_string(burst),
           handle);

    std::vector<int> streamIn;
    for (int i = 0; i < init.numAddresses; ++i)
        if (DeviceUtilities::AddressIsStreamIn(init.scanList[i]))
            streamIn.push_back(init.scanList[i]);
    if (streamIn.empty()) {
        ZrnLog(ZRN_TRACE, "Stream out-only detected.", handle);
        device->SetStreamNanny(std::make_unique<StreamOutOnlyNanny>(device, handle), lock);
        return;
    }
    // Only the first stream-in address is checked; if it fails AddressCanNeverReturnFFFF, the
    // start throws the auto-recovery error-detection code.
    if (!DeviceUtilities::AddressCanNeverReturnFFFF(streamIn[0]))
        throw ZRNE_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED;

    auto channels = std::make_unique<ChannelList>();
    channels->numChannels = static_cast<uint32_t>(streamIn.size());
    for (int address : streamIn) {
        channels->posChannels.push_back(static_cast<uint32_t>(address));
        channels->gainIndices.push_back(GetChannelGain(device, address));
        channels->resolutionIndices.push_back(1);
    }
    StreamInNanny::Settings settings;
    settings.streamMode = init.streamMode;
    settings.bufferMaxNumSeconds = init.bufferMaxNumSeconds;
    settings.autoRecovery = init.autoRecovery;
    settings.scanRate = rate;
    settings.scansPerRead = init.scansPerRead;
    settings.dataWordsPerPacket = static_cast<int>(WordsPerPacket(*device, init, rate));
    settings.burstNumScans = init.burstNumScans;
    std::weak_ptr<ZRNDev> weak = device;
    // The manager gives up once the device is released or closed, or once a stop has been
    // requested.
    settings.abandoned = [weak] {
        std::shared_ptr<ZRNDev> d = weak.lock();
        return !d || d->IsClosed() || d->IsStreamStopRequested();
    };
    // Modes 0 and 1 are the only ones that reach a stream-in manager; this throw comes after the
    // device registers were already written.
    if (init.streamMode >= 2) throw ZRNE_NOT_IMPLEMENTED;
    KSeriesCalibrator* calibrator = CalibratorOf(device, lock);
    auto connections = StreamConnectionFactory(device);
    const int type = device->GetDeviceFacts().deviceType;
    std::unique_ptr<StreamNanny> nanny;
    // If the buffer cannot be allocated, one retry is made with half the seconds, for example 20
    // becoming 10. Because the channel list was moved, it is built again, and the gains are read
    // from the device a second time. A second bad_alloc gives the memory-allocation code, and a
    // length_error from the first construction gives the could-not-start code.
    try {
        nanny = std::make_unique<StreamInNanny>(device, handle, type, std::move(channels), settings,
                                                calibrator, connections);
    } catch (const std::bad_alloc&) {
        const uint32_t half = init.bufferMaxNumSeconds / 2;
        ZrnLog(ZRN_WARNING,
               "Stream could not allocate " + std::to_string(init.bufferMaxNumSeconds) +
                   " seconds of stream data. Trying less seconds: " + std::to_string(half),
               handle);
        settings.bufferMaxNumSeconds = half;
        // The channel list moved into the failed construction: build it again.
        auto again = std::make_unique<ChannelList>();
        again->numChannels = static_cast<uint32_t>(streamIn.size());
        for (int address : streamIn) {
            again->posChannels.push_back(static_cast<uint32_t>(address));
            again->gainIndices.push_back(GetChannelGain(device, address));
            again->resolutionIndices.push_back(1);
        }
        try {
            nanny = std::make_unique<StreamInNanny>(device, handle, type, std::move(again),
                                                    settings, calibrator, connections);
        } catch (const std::bad_alloc&) {
            ZrnLog(ZRN_WARNING, "Stream memory allocation failure.", handle);
            throw ZRNE_MEMORY_ALLOCATION_FAILURE;
        }
    } catch (const std::length_error&) {
        throw ZRNE_COULD_NOT_START_STREAM;
    }
    device->SetStreamNanny(std::move(nanny), lock);
}

}  // namespace

// Arguments are checked before any device access. The priority raise is made before the device is
// looked up, so a throw anywhere below undoes it through the destructor. A running manager is
// stopped and removed before the device is configured again.
int StreamStarter::StreamStart(int handle, int scansPerRead, int numAddresses, const int* scanList,
                               unsigned burstNumScans, double* scanRate) {
    if (!scanList || !scanRate) throw ZRNE_NULL_POINTER;
    if (scansPerRead < 1) {
        ZrnLog(ZRN_ERROR, "ZRN_eStreamStart: ScansPerRead must be greater than 0", handle);
        throw ZRNE_INVALID_PARAMETER;
    }
    if (numAddresses < 1) {
        ZrnLog(ZRN_ERROR, "ZRN_eStreamStart: NumAddresses must be greater than 0", handle);
        throw ZRNE_INVALID_PARAMETER;
    }
    PriorityRaise priority;
    std::shared_ptr<ZRNDev> device = Factory().GetValidDevice(handle);
    ZRNDev::StreamLock lock(device->GetStreamMutex());
    if (StreamNanny* old = device->GetStreamNanny(lock)) {
        old->Stop();
        device->SetStreamNanny(nullptr, lock);
    }
    auto& config = LibraryConfigurations::GetInstanceReference();
    StreamInitializer init;
    init.streamMode = static_cast<ZRN_ConnectionType>(device->GetDeviceFacts().connectionType) ==
                              ZRN_ConnectionType::WIFI
                          ? 0
                          : 1;
    init.numAddresses = numAddresses;
    init.scanList = scanList;
    init.bufferMaxNumSeconds =
        static_cast<uint32_t>(config.GetInt(ZRN_STREAM_BUFFER_MAX_NUM_SECONDS));
    init.autoRecovery = config.GetBool(ZRN_STREAM_AUTO_RECOVERY);
    init.scansPerRead = scansPerRead;
    init.numStreamInChannels = DeviceUtilities::GetNumStreamInChannels(numAddresses, scanList);
    init.burstNumScans = burstNumScans;
    // Saved because PrepareStream overwrites *scanRate with the device's rate; stream-outs are
    // compared with what the caller asked for.
    const double requestedRate = *scanRate;
    PrepareStream(device, lock, init, scanRate);
    // Stream-outs play at the rate they were configured for; the manager stays installed but
    // is not started. The stream-out's rate counts as a whole number, as it always has; a
    // request equal to the rate it was configured with also matches (compared only with the
    // whole number, a fractional rate failed even when both sides asked for the same one).
    for (int i = 0; i < ZRNDev::GetMaxNumStreamOuts(); ++i)
        if (std::shared_ptr<StreamOut> streamOut = device->GetStreamOut(i))
            if (requestedRate != static_cast<double>(streamOut->GetScanRate()) &&
                requestedRate != streamOut->GetConfiguredScanRate())
                throw ZRNE_STREAM_OUT_RATE_MISMATCH;
    // The device's stream-out buffers take what they can of the values queued so far before
    // the first scan plays them: started at once, the stream played the empty buffer of a
    // slot whose thread had not yet sent its values. Each exchange of the thread is bounded by
    // the send/receive time-out, and a slot that is not ready by then starts late.
    const auto primeLimit = std::chrono::milliseconds(static_cast<long long>(
        config.GetSendReceiveTimeout(device->GetDeviceFacts().connectionType)));
    // A slot that does not prime in time only logs its code; the stream starts anyway.
    for (int i = 0; i < ZRNDev::GetMaxNumStreamOuts(); ++i)
        if (std::shared_ptr<StreamOut> streamOut = device->GetStreamOut(i))
            if (const int code = streamOut->WaitUntilPrimed(primeLimit))
                ZrnLogf(ZRN_WARNING, handle, "Stream-out %d not ready at stream start: %d", i,
                        code);
    // This is the manager PrepareStream just installed, out-only or stream-in. After Start, Keep
    // leaves the priority raised until StreamStop.
    StreamNanny* nanny = device->GetStreamNanny(lock);
    nanny->Start();
    priority.Keep();
    // Default calibration is returned as a code, not thrown, because the stream is already
    // running; in binary mode the calibration is not used, so 0 is returned.
    if (!nanny->IsUsingDefaultCalibration() || config.GetBool(ZRN_STREAM_AIN_BINARY)) return 0;
    ErrorInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, Interpreter::ANY_FILE)
        ->SetUsingDefaultCalibrationError(nanny->GetReasonUsingDefaultValues());
    return ZRNE_USING_DEFAULT_CALIBRATION;
}

void StreamStarter::StreamStop(int handle) {
    std::shared_ptr<ZRNDev> device = Factory().GetValidDevice(handle);
    // A read waiting for scans holds the stream lock: it is asked to give up first.
    device->BeginStreamStopRequest();
    // If locking throws, the stop request is ended before rethrowing so the flag does not stay
    // set; once the lock is held, the request is ended too.
    ZRNDev::StreamLock lock(device->GetStreamMutex(), std::defer_lock);
    try {
        lock.lock();
    } catch (...) {
        device->EndStreamStopRequest();
        throw;
    }
    device->EndStreamStopRequest();
    StreamNanny* nanny = device->GetStreamNanny(lock);
    if (!nanny) {
        ZrnLog(ZRN_TRACE, "Stopping stream on device with no stream manager.", handle);
        try {
            // With no manager, the stream is disabled directly on the device.
            StreamRegisterIO::Write(device, kEnable, ZRN_UINT32, 0);
        } catch (int code) {
            // A device that was not streaming says so: the stream is stopped all the same.
            if (code != ZRNE_STREAM_NOT_RUNNING) throw;
        }
        return;
    }
    // The manager stays installed after Stop, which lets StreamRestart start it again; priority is
    // decremented only under the same setting that raised it.
    nanny->Stop();
    if (LibraryConfigurations::GetInstanceReference().GetInt(ZRN_STREAM_PROCESS_PRIORITY_MODE) == 1)
        PlatformFactory::GetPlatform()->DecrementProcessPriorityCount(0);
}

// Starts the installed manager again with its existing settings; nothing is written to the device
// and priority is not raised. With no manager, the no-stream-manager code is thrown.
void StreamStarter::StreamRestart(int handle) {
    std::shared_ptr<ZRNDev> device = Factory().GetDevice(handle);
    ZRNDev::StreamLock lock(device->GetStreamMutex());
    StreamNanny* nanny = device->GetStreamNanny(lock);
    if (!nanny) throw ZRNE_NO_STREAM_MANAGER;
    nanny->Start();
}
