#pragma once
// The short-lived wrapper through which a packet operation talks to a device for one
// request: it decorates outgoing packets as the device expects (the subclasses decide:
// unchanged, or with two leading zero bytes) and reads responses unchanged. It also carries
// the device facts the operations need (packet maximum, device type, handle, connection
// type), fixed when the request starts.
#include <memory>

#include "transports/DeviceFacts.h"

class Connection;

class CuratedConnection {
  public:
    CuratedConnection(std::shared_ptr<Connection> connection, const DeviceFacts& facts)
        : connection_(std::move(connection)), facts_(facts) {}

    // Sends exactly count bytes or throws (1278 beyond the packet maximum, transport codes).
    virtual void WriteBytes(const unsigned char* bytes, int count, int timeoutMs) = 0;
    // Receives exactly count bytes or throws (1263 nothing, 1264 another count); *received
    // holds the number of bytes that arrived, also when it throws.
    virtual void ReadBytes(unsigned char* bytes, int count, int* received, int timeoutMs) = 0;
    virtual ~CuratedConnection() = default;

    std::shared_ptr<Connection> GetConnection() const { return connection_; }
    const DeviceFacts& GetFacts() const { return facts_; }

  private:
    std::shared_ptr<Connection> connection_;
    DeviceFacts facts_;
};
