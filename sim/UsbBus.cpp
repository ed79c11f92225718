#include "UsbBus.h"

// clang-format off
#include <sys/ioctl.h>  // before the USB file-system header, which uses its macros
#include <linux/usbdevice_fs.h>
// clang-format on
#include <errno.h>
#include <glib.h>
#include <umockdev.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "ModbusResponder.h"
#include "SimDevice.h"
#include "StreamEngine.h"

namespace zrnsim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kEndpointCommand = 0x01;   // bulk OUT: Modbus requests
constexpr unsigned kEndpointResponse = 0x82;  // bulk IN: Modbus answers
constexpr unsigned kEndpointStream = 0x83;    // bulk IN: stream packets
constexpr int kBus = 1;

// Device descriptor (18 bytes) and configuration descriptor (one vendor-class interface with
// the three bulk endpoints, 64-byte packets), little-endian as on the wire; %02x%02x is the
// product ID, low byte first.
constexpr const char* kDescriptorFormat =
    "1201000200000040d50c%02x%02x0001000000"
    "01"
    "0902270001010080"
    "32"
    "0904000003ff000000"
    "07050102400000"
    "07058202400000"
    "07058302400000";

void Unref(gpointer object) {
    if (object) g_object_unref(object);
}

}  // namespace

// One emulated USB device: the ioctl side of the USB device file, in front of one device.
// Runs on the emulator's worker thread; everything it holds is under its mutex.
class UsbGadget {
  public:
    explicit UsbGadget(SimDevice& device) : device_(device), responder_(device) {}
    ~UsbGadget() { Clear(); }

    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
        return static_cast<UsbGadget*>(self)->Handle(client) ? TRUE : FALSE;
    }

    void SetGone() {
        std::lock_guard<std::mutex> lock(mutex_);
        gone_ = true;
    }
    void RefuseClaims(bool refuse) {
        std::lock_guard<std::mutex> lock(mutex_);
        refuseClaims_ = refuse;
    }

  private:
    struct Answer {
        std::vector<uint8_t> bytes;
        Clock::time_point due;
    };

    bool Handle(UMockdevIoctlClient* client);
    void Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void Claim(UMockdevIoctlClient* client, UMockdevIoctlData* arg, bool release);
    void Command(const uint8_t* bytes, size_t size);
    // Moves every parked transfer that can finish now to the finished queue.
    void Pump();
    void Finish(UMockdevIoctlData* urbData, const uint8_t* bytes, size_t size);
    void FinishWithStatus(UMockdevIoctlData* urbData, int status);
    void Clear();

    SimDevice& device_;
    ModbusResponder responder_;
    std::mutex mutex_;
    std::deque<UMockdevIoctlData*> parkedResponse_;  // IN transfers waiting for an answer
    std::deque<UMockdevIoctlData*> parkedStream_;    // IN transfers waiting for stream bytes
    std::deque<UMockdevIoctlData*> finished_;        // waiting to be reaped
    std::deque<Answer> answers_;                     // answers not yet taken by the host
    bool claimed_ = false;
    bool refuseClaims_ = false;
    bool gone_ = false;
};

void UsbGadget::Clear() {
    for (auto* queue : {&parkedResponse_, &parkedStream_, &finished_}) {
        for (UMockdevIoctlData* urb : *queue) Unref(urb);
        queue->clear();
    }
}

bool UsbGadget::Handle(UMockdevIoctlClient* client) {
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard<std::mutex> lock(mutex_);
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            // Scatter-gather: one bulk transfer is one request block, as the host submits it.
            UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), nullptr);
            const guint32 value = USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                  USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                  USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
            std::memcpy(caps->data, &value, sizeof value);
            Unref(caps);
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_DISCONNECT_CLAIM:
        case USBDEVFS_CLAIMINTERFACE:
            Claim(client, arg, false);
            return true;
        case USBDEVFS_RELEASEINTERFACE:
            Claim(client, arg, true);
            return true;
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_SETCONFIGURATION:
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESETEP:
        case USBDEVFS_RESET:
            umockdev_ioctl_client_complete(client, gone_ ? -1 : 0, gone_ ? ENODEV : 0);
            return true;
        case USBDEVFS_GETDRIVER:  // no kernel driver is bound
        case USBDEVFS_IOCTL:
            umockdev_ioctl_client_complete(client, -1, ENODATA);
            return true;
        case USBDEVFS_SUBMITURB:
            Submit(client, arg);
            return true;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            Reap(client, arg);
            return true;
        case USBDEVFS_DISCARDURB:
            Discard(client, arg);
            return true;
        default:
            return false;  // the emulator answers ENOTTY
    }
}

void UsbGadget::Claim(UMockdevIoctlClient* client, UMockdevIoctlData* arg, bool release) {
    // DISCONNECT_CLAIM's argument also begins with the interface number.
    UMockdevIoctlData* number = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
    unsigned interface = 0;
    std::memcpy(&interface, number->data, sizeof interface);
    Unref(number);
    int error = 0;
    if (gone_) {
        error = ENODEV;
    } else if (interface != 0) {
        error = ENOENT;
    } else if (release) {
        claimed_ = false;
    } else if (claimed_ || refuseClaims_) {
        error = EBUSY;  // held by another user
    } else {
        claimed_ = true;
    }
    umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
}

void UsbGadget::Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    if (gone_) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    UMockdevIoctlData* urbData =
        umockdev_ioctl_data_resolve(arg, 0, sizeof(struct usbdevfs_urb), nullptr);
    auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    UMockdevIoctlData* buffer =
        umockdev_ioctl_data_resolve(urbData, offsetof(struct usbdevfs_urb, buffer),
                                    static_cast<gsize>(urb->buffer_length), nullptr);
    int error = 0;
    if (urb->type == USBDEVFS_URB_TYPE_BULK && urb->endpoint == kEndpointCommand) {
        if (buffer) Command(buffer->data, static_cast<size_t>(urb->buffer_length));
        urb->actual_length = urb->buffer_length;
        urb->status = 0;
        finished_.push_back(UMOCKDEV_IOCTL_DATA(g_object_ref(urbData)));
    } else if (urb->type == USBDEVFS_URB_TYPE_BULK && urb->endpoint == kEndpointResponse) {
        parkedResponse_.push_back(UMOCKDEV_IOCTL_DATA(g_object_ref(urbData)));
    } else if (urb->type == USBDEVFS_URB_TYPE_BULK && urb->endpoint == kEndpointStream) {
        parkedStream_.push_back(UMOCKDEV_IOCTL_DATA(g_object_ref(urbData)));
    } else if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
        // No control requests (string descriptors and the like): the device stalls them.
        urb->actual_length = 0;
        urb->status = -EPIPE;
        finished_.push_back(UMOCKDEV_IOCTL_DATA(g_object_ref(urbData)));
    } else {
        error = ENOENT;
    }
    Unref(buffer);
    Unref(urbData);
    if (!error) Pump();
    umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
}

void UsbGadget::Command(const uint8_t* bytes, size_t size) {
    Reply reply = responder_.Handle(bytes, size, Transport::kUsb);
    // A dropped request is as good as an unanswered one on USB: there is no link to close.
    if (reply.action != Reply::Action::kAnswer) return;
    const Clock::time_point due = Clock::now() + std::chrono::milliseconds(reply.delayMs);
    for (auto& packet : reply.packets) answers_.push_back({std::move(packet), due});
}

void UsbGadget::Pump() {
    const Clock::time_point now = Clock::now();
    while (!parkedResponse_.empty() && !answers_.empty() && answers_.front().due <= now) {
        Finish(parkedResponse_.front(), answers_.front().bytes.data(),
               answers_.front().bytes.size());
        parkedResponse_.pop_front();
        answers_.pop_front();
    }
    UsbStreamEndpoint& stream = device_.Stream().Usb();
    while (!parkedStream_.empty() && stream.Queued() > 0) {
        UMockdevIoctlData* urbData = parkedStream_.front();
        auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
        std::vector<uint8_t> bytes(static_cast<size_t>(urb->buffer_length));
        bytes.resize(stream.Read(bytes.data(), bytes.size()));
        Finish(urbData, bytes.data(), bytes.size());
        parkedStream_.pop_front();
    }
}

void UsbGadget::Finish(UMockdevIoctlData* urbData, const uint8_t* bytes, size_t size) {
    auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    const size_t room = static_cast<size_t>(urb->buffer_length);
    const size_t taken = size < room ? size : room;
    UMockdevIoctlData* buffer =
        umockdev_ioctl_data_resolve(urbData, offsetof(struct usbdevfs_urb, buffer), room, nullptr);
    if (buffer && taken > 0) std::memcpy(buffer->data, bytes, taken);
    Unref(buffer);
    urb->actual_length = static_cast<int>(taken);
    // More than the host asked for: the host sees an overflow, as on a real bus.
    urb->status = size > room ? -EOVERFLOW : 0;
    finished_.push_back(urbData);
}

void UsbGadget::FinishWithStatus(UMockdevIoctlData* urbData, int status) {
    auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    urb->actual_length = 0;
    urb->status = status;
    finished_.push_back(urbData);
}

void UsbGadget::Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    if (gone_) {
        // Unplugged: what was in flight ends with "no device".
        for (auto* queue : {&parkedResponse_, &parkedStream_}) {
            for (UMockdevIoctlData* urb : *queue) FinishWithStatus(urb, -ENODEV);
            queue->clear();
        }
    } else {
        Pump();
    }
    if (finished_.empty()) {
        umockdev_ioctl_client_complete(client, -1, gone_ ? ENODEV : EAGAIN);
        return;
    }
    UMockdevIoctlData* urbData = finished_.front();
    finished_.pop_front();
    // The argument is a pointer to the host's request block: point it back at that block;
    // the changed block and its buffer reach the host when the call completes.
    UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), nullptr);
    umockdev_ioctl_data_set_ptr(pointer, 0, urbData);
    umockdev_ioctl_client_complete(client, 0, 0);
    Unref(pointer);
    Unref(urbData);
}

void UsbGadget::Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // The argument is the host's address of the request block itself.
    gulong address = 0;
    std::memcpy(&address, arg->data, sizeof address);
    for (auto* queue : {&parkedResponse_, &parkedStream_}) {
        for (auto it = queue->begin(); it != queue->end(); ++it) {
            if ((*it)->client_addr != address) continue;
            UMockdevIoctlData* urbData = *it;
            queue->erase(it);
            FinishWithStatus(urbData, -ENOENT);  // still reaped, as cancelled
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        }
    }
    umockdev_ioctl_client_complete(client, -1, EINVAL);  // already finished
}

struct UsbBus::Impl {
    UMockdevTestbed* testbed = nullptr;
    int nextAddress = 2;  // address 1 is the root hub's
};

struct UsbBus::Slot {
    SimDevice* device = nullptr;
    int port = 0;
    int address = 0;
    std::string sysPath;
    bool plugged = false;
    bool refuseClaims = false;
    // Every gadget this device was served by; unplugged ones keep answering "no device" to
    // hosts that still hold them open.
    std::vector<std::unique_ptr<UsbGadget>> gadgets;
    std::vector<UMockdevIoctlBase*> handlers;
};

namespace {

// Whether the emulator intercepts this process's file accesses: a file the testbed creates
// under its /sys is then visible at /sys. (umockdev_in_mock_environment() looks only at
// LD_PRELOAD, so it misses a preload library that is linked in.)
bool Intercepts(UMockdevTestbed* testbed) {
    const char* const kProbe = "/sys/devices/zrn-sim-usb-probe";
    gchar* path =
        umockdev_testbed_add_device(testbed, "zrn", "zrn-sim-usb-probe", nullptr, nullptr, nullptr);
    const bool seen = path && g_file_test(kProbe, G_FILE_TEST_EXISTS);
    if (path) umockdev_testbed_remove_device(testbed, path);
    g_free(path);
    return seen;
}

}  // namespace

bool UsbBus::Available() {
    try {
        UsbBus probe;
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

UsbBus::UsbBus() : impl_(std::make_unique<Impl>()) {
    impl_->testbed = umockdev_testbed_new();
    if (!Intercepts(impl_->testbed)) {
        Unref(impl_->testbed);  // also removes its directory
        impl_->testbed = nullptr;
        throw std::runtime_error(
            "USB emulation unavailable: run with LD_PRELOAD=libumockdev-preload.so.0");
    }
}

UsbBus::~UsbBus() {
    if (!impl_->testbed) return;
    for (auto& slot : gadgets_)
        if (slot->plugged) slot->gadgets.back()->SetGone();
    // The testbed first: its worker stops calling the handlers before they go.
    Unref(impl_->testbed);
    for (auto& slot : gadgets_)
        for (UMockdevIoctlBase* handler : slot->handlers) Unref(handler);
}

size_t UsbBus::Add(SimDevice& device) {
    auto slot = std::make_unique<Slot>();
    slot->device = &device;
    slot->port = static_cast<int>(gadgets_.size()) + 1;
    gadgets_.push_back(std::move(slot));
    Plug(*gadgets_.back());
    return gadgets_.size() - 1;
}

void UsbBus::Plug(Slot& slot) {
    slot.address = impl_->nextAddress++;
    char devnode[64];
    std::snprintf(devnode, sizeof devnode, "/dev/bus/usb/%03d/%03d", kBus, slot.address);
    slot.gadgets.push_back(std::make_unique<UsbGadget>(*slot.device));
    UsbGadget* gadget = slot.gadgets.back().get();
    gadget->RefuseClaims(slot.refuseClaims);
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    slot.handlers.push_back(handler);
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(&UsbGadget::OnIoctl), gadget);

    GError* error = nullptr;
    // The handler goes first: adding the device creates its device file.
    if (!umockdev_testbed_attach_ioctl(impl_->testbed, devnode, handler, &error)) {
        std::string message = error ? error->message : "?";
        g_clear_error(&error);
        throw std::runtime_error("USB emulation: cannot attach " + std::string(devnode) + ": " +
                                 message);
    }
    const int type = slot.device->Type();
    char descriptors[160];
    std::snprintf(descriptors, sizeof descriptors, kDescriptorFormat, type & 0xFF,
                  (type >> 8) & 0xFF);
    slot.sysPath = "/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(slot.port);
    char record[1024];
    std::snprintf(record, sizeof record,
                  "P: %s\n"
                  "N: bus/usb/%03d/%03d\n"
                  "E: SUBSYSTEM=usb\n"
                  "E: DEVTYPE=usb_device\n"
                  "E: DRIVER=usb\n"
                  "E: BUSNUM=%03d\n"
                  "E: DEVNUM=%03d\n"
                  "E: DEVNAME=%s\n"
                  "E: PRODUCT=%x/%x/100\n"
                  "A: busnum=%d\\n\n"
                  "A: devnum=%d\\n\n"
                  "A: bConfigurationValue=1\\n\n"
                  "A: speed=12\\n\n"
                  "A: idVendor=%04x\\n\n"
                  "A: idProduct=%04x\\n\n"
                  "H: descriptors=%s\n",
                  slot.sysPath.c_str(), kBus, slot.address, kBus, slot.address, devnode, kVendorId,
                  type, kBus, slot.address, kVendorId, type, descriptors);
    if (!umockdev_testbed_add_from_string(impl_->testbed, record, &error)) {
        std::string message = error ? error->message : "?";
        g_clear_error(&error);
        throw std::runtime_error("USB emulation: cannot add a device: " + message);
    }
    slot.plugged = true;
}

void UsbBus::Unplug(size_t index) {
    Slot& slot = *gadgets_.at(index);
    if (!slot.plugged) return;
    slot.gadgets.back()->SetGone();
    umockdev_testbed_remove_device(impl_->testbed, ("/sys" + slot.sysPath).c_str());
    slot.plugged = false;
}

void UsbBus::Replug(size_t index) {
    Slot& slot = *gadgets_.at(index);
    if (!slot.plugged) Plug(slot);
}

bool UsbBus::IsPlugged(size_t index) const {
    return gadgets_.at(index)->plugged;
}

void UsbBus::RefuseClaims(size_t index, bool refuse) {
    Slot& slot = *gadgets_.at(index);
    slot.refuseClaims = refuse;
    slot.gadgets.back()->RefuseClaims(refuse);
}

std::string UsbBus::Describe(size_t index) const {
    const Slot& slot = *gadgets_.at(index);
    if (!slot.plugged) return "unplugged";
    return "bus " + std::to_string(kBus) + " address " + std::to_string(slot.address);
}

std::string UsbBus::Directory() const {
    gchar* root = umockdev_testbed_get_root_dir(impl_->testbed);
    std::string dir = root ? root : "";
    g_free(root);
    return dir;
}

std::string UsbBus::EnvironmentText() const {
    return "UMOCKDEV_DIR=" + Directory() + " LD_PRELOAD=libumockdev-preload.so.0";
}

}  // namespace zrnsim
