// All devices of one zrn-sim process with their TCP servers, UDP responders, the emulated USB
// bus and the control channel.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ControlServer.h"
#include "DeviceConfig.h"
#include "RegisterMap.h"
#include "SimDevice.h"
#include "StreamPort.h"
#include "TcpServer.h"
#include "UdpResponder.h"
#include "UsbBus.h"

namespace zrnsim {

class Simulator {
  public:
    // Loads the register map and builds the devices; throws ConfigError.
    explicit Simulator(SimulatorConfig config);
    ~Simulator() { Stop(); }

    // Binds every socket and starts serving; throws std::runtime_error when a bind fails.
    void Start();
    void Stop();
    // One machine-readable line per device, then the control line and "zrn-sim: ready".
    std::vector<std::string> ReadyLines() const;

    // Runs one control command line; the answer starts with "ok" or "error".
    std::string Execute(const std::string& line);
    // Called after the answer to a "shutdown" command has been sent on the control channel.
    void OnShutdown(std::function<void()> handler) { onShutdown_ = std::move(handler); }

    size_t DeviceCount() const { return devices_.size(); }
    SimDevice& Device(size_t i) { return *devices_[i]; }
    int TcpPort(size_t i) const { return i < tcp_.size() ? tcp_[i]->Port() : -1; }
    int UdpPort(size_t i) const { return i < udp_.size() && udp_[i] ? udp_[i]->Port() : -1; }
    int StreamPort(size_t i) const {
        return i < streams_.size() && streams_[i] ? streams_[i]->Port() : -1;
    }
    int ControlPort() const { return control_ ? control_->Port() : -1; }
    const RegisterMap& Map() const { return map_; }
    // The emulated USB bus (null unless the devices are served over USB).
    UsbBus* Usb() { return usb_.get(); }

  private:
    std::vector<size_t> Select(const std::string& selector) const;
    std::string ExecuteOn(size_t index, const std::string& verb, const std::string& rest);
    std::string ExecuteStream(size_t index, const std::string& rest);
    std::string ExecuteUsb(size_t index, const std::string& rest);
    std::string Describe(size_t index) const;

    SimulatorConfig config_;
    RegisterMap map_;
    std::vector<std::unique_ptr<SimDevice>> devices_;
    std::vector<std::unique_ptr<TcpServer>> tcp_;
    std::vector<std::unique_ptr<UdpResponder>> udp_;
    std::vector<std::unique_ptr<zrnsim::StreamPort>> streams_;  // null: no stream port
    std::unique_ptr<UsbBus> usb_;                               // null: not served over USB
    std::unique_ptr<ControlServer> control_;
    std::function<void()> onShutdown_;
    std::atomic<bool> shutdownRequested_{false};
};

}  // namespace zrnsim
