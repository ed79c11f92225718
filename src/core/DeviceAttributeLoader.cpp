/*
 * Reads a device's identity over its own connection before it is registered, in a fixed order:
 * model, link (network connections only), packet size, serial number, firmware and name. Each step
 * reads through Read, which builds one read intent, counts the step and appends a success or
 * failure entry to readLog_. Results go straight into the connection's DevAttributes, which
 * attributes_ refers to. A failing step throws its int code, and LoadAttributes turns that into an
 * unsupported-model code or an AttributeLoadFailure that carries the log. Only a run in which
 * every step passes marks the attributes as loaded.
 */
#include "core/DeviceAttributeLoader.h"

#include <algorithm>
#include <cstring>

#include "CorvaneM.h"
#include "base/DevAttributes.h"
#include "base/DeviceUtilities.h"
#include "core/ConnectionIntentTarget.h"
#include "pipeline/BigEndian.h"
#include "pipeline/IntentFactory.h"
#include "pipeline/UserIntent.h"
#include "pipeline/ZRPipeline.h"
#include "services/LibraryConfigurations.h"
#include "services/Logger.h"
#include "transports/Connection.h"

namespace {

// Twenty-five registers of two bytes each; LoadName reads them into a buffer one byte longer, so
// the text always ends in a terminator.
constexpr int kNameBytes = 50;

// Connection-type register values.
constexpr int kLinkUSB = 10;
constexpr int kLinkEthernet = 11;
constexpr int kLinkWiFi = 12;

// Only these three models get the larger provisional packet sizes on network links.
bool IsKSeriesModel(ZRN_DeviceType type) {
    return type == ZRN_dtK4 || type == ZRN_dtK7 || type == ZRN_dtK8;
}

// The code of an unsupported older model that failed to load, or 0.
int UnsupportedModelCode(ZRN_DeviceType type) {
    // Any failure of one of these models is reported as this code, whichever read failed and with
    // whatever code.
    switch (type) {
        case ZRN_dtR3:
            return ZRNE_R3_NOT_SUPPORTED_BY_ZRN;
        case ZRN_dtR6:
            return ZRNE_R6_NOT_SUPPORTED_BY_ZRN;
        case ZRN_dtRX9:
            return ZRNE_RX9NOT_SUPPORTED_BY_ZRN;
        default:
            return 0;
    }
}

// The four register bytes are the bit pattern of a float, so they are copied rather than
// converted; converting the integer would give a different value.
float FloatFromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

// connection_ is declared before attributes_, so it is already moved in when its attributes are
// bound here. The type the device was found as (-1 when not known) is stored at once, and
// LoadDeviceType decides from it whether to read the model.
DeviceAttributeLoader::DeviceAttributeLoader(ZRN_DeviceType deviceType, int initTimeoutMs,
                                             std::shared_ptr<Connection> connection)
    : initTimeoutMs_(initTimeoutMs),
      connection_(std::move(connection)),
      attributes_(connection_->GetMutableDevAttributes()) {
    attributes_.SetDeviceType(deviceType);
}

int DeviceAttributeLoader::ProvisionalPacketMaxBytes(ZRN_DeviceType type,
                                                     ZRN_ConnectionType connectionType) {
    if (connectionType == ZRN_ConnectionType::USB || !IsKSeriesModel(type)) return 64;
    return connectionType == ZRN_ConnectionType::ETHERNET ? 1040 : 500;
}

// Only int codes are caught. Because LoadDeviceType restores the earlier type when it fails, the
// unsupported-model check sees either the reported model or the type the device was found as.
void DeviceAttributeLoader::LoadAttributes() {
    try {
        RunSteps();
    } catch (int code) {
        const int unsupported = UnsupportedModelCode(attributes_.GetDeviceType());
        if (unsupported != 0) throw unsupported;
        throw AttributeLoadFailure{code, readLog_};
    }
}

// The model comes first because the provisional size depends on it, and the link comes before the
// packet size because it picks which size register is read. A throw from any step skips the later
// steps and leaves HasAttributesLoaded unset.
void DeviceAttributeLoader::RunSteps() {
    LoadDeviceType();
    SetPacketMaxima(
        ProvisionalPacketMaxBytes(attributes_.GetDeviceType(), connection_->GetConnectionType()));
    LoadConnectionType();
    LoadPacketSize();
    LoadSerialNumber();
    LoadFirmware();
    LoadName();
    attributes_.SetHasAttributesLoaded(true);
}

void DeviceAttributeLoader::LoadDeviceType() {
    const ZRN_DeviceType previous = attributes_.GetDeviceType();
    // A type already resolved is kept without a read, so this step logs nothing and adds no step.
    if (DeviceUtilities::IsResolvedDeviceType(previous)) return;
    // Undecorated while the model is not known.
    attributes_.SetDeviceType(ZRN_UNPADDED_DEV_TYPE);
    unsigned char bytes[2];
    try {
        Read(kProductID, 1, bytes);
    } catch (int) {
        // Both the failed read and an unusable answer put back the type the loader started with,
        // so no half-known type stays on the connection.
        attributes_.SetDeviceType(previous);
        throw;
    }
    const ZRN_DeviceType reported = zrn::GetU16(bytes);
    if (!DeviceUtilities::IsResolvedDeviceType(reported)) {
        attributes_.SetDeviceType(previous);
        LogFailure(kProductID, ZRNE_INVALID_DEVICE_TYPE);
        throw ZRNE_INVALID_DEVICE_TYPE;
    }
    attributes_.SetDeviceType(reported);
    LogSuccess(kProductID, reported);
}

// When the connection pads with zeros, the user gets two bytes fewer than a packet holds: for
// example, 64 gives a user maximum of 62.
void DeviceAttributeLoader::SetPacketMaxima(int packetMaxBytes) {
    attributes_.SetPacketMaxNumBytes(packetMaxBytes);
    attributes_.SetUserMaxNumBytes(connection_->NeedsPaddedZeros() ? packetMaxBytes - 2
                                                                   : packetMaxBytes);
}

void DeviceAttributeLoader::LoadConnectionType() {
    const ZRN_ConnectionType type = connection_->GetConnectionType();
    // Only connections whose link is not yet known ask the device. A USB, Ethernet or WiFi
    // connection keeps its type and logs nothing for this step.
    if (type != ZRN_ConnectionType::NETWORK && type != ZRN_ConnectionType::ANY) return;
    unsigned char bytes[4];
    Read(kConnectionType, 2, bytes);
    const uint32_t link = zrn::GetU32(bytes);
    switch (link) {
        case kLinkUSB:
            connection_->SetConnectionType(ZRN_ConnectionType::USB);
            break;
        case kLinkEthernet:
            connection_->SetConnectionType(ZRN_ConnectionType::ETHERNET);
            break;
        case kLinkWiFi:
            connection_->SetConnectionType(ZRN_ConnectionType::WIFI);
            break;
        default:
            // Any link value other than the three known ones fails the whole load.
            LogFailure(kConnectionType, ZRNE_NOT_IMPLEMENTED);
            throw ZRNE_NOT_IMPLEMENTED;
    }
    LogSuccess(kConnectionType, link);
}

void DeviceAttributeLoader::LoadPacketSize() {
    const ZRN_DeviceType type = attributes_.GetDeviceType();
    const ZRN_ConnectionType link = connection_->GetConnectionType();
    const int provisional = ProvisionalPacketMaxBytes(type, link);
    // These two models are never asked: they keep the provisional size for their link.
    if (type == ZRN_dtTALLY || type == ZRN_dtQRB) {
        SetPacketMaxima(provisional);
        return;
    }
    int address;
    switch (link) {
        case ZRN_ConnectionType::USB:
            address = kPacketSizeUSB;
            break;
        case ZRN_ConnectionType::ETHERNET:
            address = kPacketSizeEthernet;
            break;
        case ZRN_ConnectionType::WIFI:
            address = kPacketSizeWiFi;
            break;
        // This is reached for a link still NETWORK, ANY or of any other kind, since only the three
        // concrete links have a size register.
        default:
            ZrnLog(ZRN_ERROR, "Resolving max packet size - invalid connection type: " +
                                  std::to_string(static_cast<int>(link)));
            throw ZRNE_UNKNOWN_ERROR;
    }
    unsigned char bytes[2];
    try {
        // Read has already logged the failure, so the read log shows it even though the load goes
        // on.
        Read(address, 1, bytes);
    } catch (int) {
        // The device still opens, with the size assumed for its model and link.
        SetPacketMaxima(provisional);
        return;
    }
    const int reported = zrn::GetU16(bytes);
    LogSuccess(address, reported);
    const int64_t limit =
        LibraryConfigurations::GetInstance()->GetInt(ZRN_LIMIT_NUM_BYTES_PER_PACKET);
    // The smaller of the device's size and the configured limit wins: a reported 1400 with a limit
    // of 1024 gives 1024, minus the two padding bytes for the user maximum where they apply.
    SetPacketMaxima(static_cast<int>(std::min<int64_t>(reported, limit)));
}

void DeviceAttributeLoader::LoadSerialNumber() {
    unsigned char bytes[4];
    try {
        Read(kSerialNumber, 2, bytes);
    } catch (int) {
        // A failed read leaves a serial number of 0 before the code is passed on.
        attributes_.SetSerialNumber(0);
        throw;
    }
    const uint32_t serial = zrn::GetU32(bytes);
    attributes_.SetSerialNumber(static_cast<int>(serial));
    // The log keeps the unsigned 32-bit value, not the int stored in the attributes.
    LogSuccess(kSerialNumber, Json::Value(static_cast<Json::UInt>(serial)));
}

void DeviceAttributeLoader::LoadFirmware() {
    unsigned char bytes[4];
    try {
        Read(kFirmware, 2, bytes);
    } catch (int) {
        attributes_.SetFirmware(0.0f);
        throw;
    }
    const float firmware = FloatFromBits(zrn::GetU32(bytes));
    attributes_.SetFirmware(firmware);
    LogSuccess(kFirmware, static_cast<double>(firmware));
}

void DeviceAttributeLoader::LoadName() {
    // The name is read only for models and firmware versions expected to have one, so the firmware
    // step must run before this one.
    if (!DeviceUtilities::DeviceExpectedToHaveName(attributes_.GetDeviceType(),
                                                   static_cast<double>(attributes_.GetFirmware())))
        return;
    unsigned char bytes[kNameBytes + 1] = {};
    Read(kName, kNameBytes / 2, bytes);
    bytes[kNameBytes] = 0;  // the device's text may fill all 50 bytes
    attributes_.SetName(reinterpret_cast<const char*>(bytes));
    LogSuccess(kName, attributes_.GetName());
}

// The step counter rises before the read, so the success or failure entry that follows carries
// this read's step number; the first read is step 1.
void DeviceAttributeLoader::Read(int address, int registers, unsigned char* out) {
    ++stepCounter_;
    UserIntent intent;
    const ZRN_DataType type = ZRN_BYTE;
    const ZRN_Direction direction = ZRN_READ;
    const int count = registers * 2;
    intent.SetConnection(std::make_shared<ConnectionIntentTarget>(connection_));
    IntentFactory::GenerateIntent(1, &address, &type, &direction, &count,
                                  static_cast<const double*>(nullptr), &intent);
    ZRPipeline::SetDefaultConstraints(&intent);
    intent.SetCheckDeviceValidity(false);
    intent.SetCheckForOldFirmware(false);
    intent.SetWillIndicateOperationPending(false);
    // A time-out of 0 leaves the intent with the default time-out.
    if (initTimeoutMs_ != 0) intent.SetSendReceiveTimeoutOverride(initTimeoutMs_);
    int errorAddress = 0;
    const int code = ZRN_ExecuteUserIntent(&intent, &errorAddress);
    // A read that reports success but returns fewer bytes than asked for is turned into its own
    // failure code, so the memcpy below never copies past the response.
    if (code == 0 && intent.GetNumResponseDataBytes() < count) {
        LogFailure(address, ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED);
        throw ZRNE_INCORRECT_NUM_RESPONSE_BYTES_RECEIVED;
    }
    if (code != 0) {
        LogFailure(address, code);
        throw code;
    }
    std::memcpy(out, intent.GetResponseDataBytes(), static_cast<std::size_t>(count));
}

// Successes and failures go to two separate arrays; attributeCount is the step number, which ties
// entries from both arrays to the order of the reads.
void DeviceAttributeLoader::LogSuccess(int address, const Json::Value& value) {
    Json::Value entry(Json::objectValue);
    entry["attributeAddress"] = address;
    entry["attributeCount"] = stepCounter_;
    entry["attributeValue"] = value;
    readLog_["attributeLoadSuccesses"].append(entry);
}

void DeviceAttributeLoader::LogFailure(int address, int code) {
    Json::Value entry(Json::objectValue);
    entry["errorCode"] = code;
    entry["attributeAddress"] = address;
    entry["attributeCount"] = stepCounter_;
    readLog_["attributeLoadFailures"].append(entry);
}
