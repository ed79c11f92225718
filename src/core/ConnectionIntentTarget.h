#pragma once
// A connection not yet registered as a device (attribute loading at open): what the
// pipeline sees of it. Its connectivity is never restored: there is no device to restore.
#include <memory>

#include "pipeline/IntentTarget.h"
#include "transports/Connection.h"

class ConnectionIntentTarget : public IntentTarget {
  public:
    explicit ConnectionIntentTarget(std::shared_ptr<Connection> connection)
        : connection_(std::move(connection)) {}

    DeviceFacts GetDeviceFacts() const override { return connection_->GetDeviceFacts(); }
    bool SupportsFeedback() const override { return connection_->SupportsFeedback(); }
    std::shared_ptr<Connection> GetConnection() const override { return connection_; }
    void EnsureHasConnectivity() override {}

  private:
    std::shared_ptr<Connection> connection_;
};
