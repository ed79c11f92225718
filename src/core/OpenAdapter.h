#pragma once
// The validated, normalised description of the device a caller wants to open: device type,
// internal connection type and protocol, identifier kind and value, port or USB pipe.
#include <cstdint>
#include <string>

#include "base/DeviceCodes.h"

class OpenAdapter {
  public:
    // Text forms (ZRN_OpenS and the text discovery calls).
    OpenAdapter(const char* deviceType, const char* connectionType, const char* identifier);
    // Public integer codes (ZRN_Open).
    OpenAdapter(int deviceType, int connectionType, const char* identifier);
    // Internal codes, not validated (reconnection and searches).
    OpenAdapter(ZRN_DeviceType deviceType, ZRN_ConnectionType connectionType, ZRN_Protocol protocol,
                const char* identifier);

    ZRN_IdentifierType GetIdentifierType() const { return identifierType_; }
    ZRN_DeviceType GetDeviceType() const { return deviceType_; }
    ZRN_ConnectionType GetConnectionType() const { return connectionType_; }
    ZRN_Protocol GetProtocol() const { return protocol_; }
    int GetSerialNumber() const { return serialNumber_; }
    int32_t GetIP() const { return ip_; }  // network byte order
    int GetPort() const { return IsDemoMode() ? 0 : port_; }
    int GetPipe() const { return pipe_; }
    bool IsPortOrPipeDeferred() const { return portOrPipeDeferred_; }
    bool IsDemoMode() const { return identifierType_ == ZRN_IdentifierType::DEMO; }
    const std::string& GetIdentifier() const { return identifier_; }
    const std::string& GetIdentifierWithNoPort() const { return identifierWithNoPort_; }
    const std::string& GetName() const { return identifier_; }
    bool IsProtocolMatch(ZRN_Protocol protocol) const;

    static void ThrowIfReservedName(const std::string& text);  // 1274 for "localhost"
    // The address of an IP-kind identifier (text before any colon), network byte order.
    static int32_t ParseIPv4(const std::string& text);

  private:
    void Finish();
    void SetAPIConnectionType(int apiConnectionType);
    void ClassifyIdentifier();
    void ApplyPortOrPipe();
    void ParseIdentifierValue();

    ZRN_IdentifierType identifierType_ = ZRN_IdentifierType::ANY;
    ZRN_DeviceType deviceType_ = 0;
    ZRN_ConnectionType connectionType_ = ZRN_ConnectionType::ANY;
    ZRN_Protocol protocol_ = ZRN_Protocol::USB_OR_TCP;
    int serialNumber_ = -2;
    int32_t ip_ = -2;
    int port_ = ZRN_DEFAULT_TCP_PORT;
    int pipe_ = 0;
    bool portOrPipeDeferred_ = true;
    std::string identifier_;
    std::string identifierWithNoPort_;
};
