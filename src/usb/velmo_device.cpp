#include <cerrno>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>

#include "lock_annotations.h"
#include "usb/device.h"
#include "usb/platform.h"
#include "usb/transfer_observer.h"
#include "velmo_usb.h"

namespace velmo {

namespace {

constexpr uint16_t vendor_id = device_vendor_id;
constexpr uint16_t product_id = device_product_id;
constexpr int configuration_value = device_configuration;
constexpr int interface_number = device_interface;
constexpr int endpoint_out = device_endpoint_out;
constexpr int endpoint_in = device_endpoint_in;
constexpr int transfer_timeout_ms = device_transfer_timeout_ms;
constexpr int32_t fill_granule = 32;

// The fill of every write comes from here: no allocation per transfer.
const char zero_fill[fill_granule] = {};

struct usb_device* find_first_match(const libusb01_functions_t& usb) {
    for (struct usb_bus* bus = usb.get_busses(); bus != nullptr; bus = bus->next) {
        for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
            if (dev->descriptor.idVendor == vendor_id && dev->descriptor.idProduct == product_id) {
                return dev;
            }
        }
    }
    return nullptr;
}

// libusb 0.1 on Linux reaps URBs from the handle's shared queue: after a
// time-out it discards its URB and blocks for the next completion, which may
// be another thread's. Short polls, which time out all the time, so run
// alone; full-length transfers, which seldom do, may overlap each other (a
// host may read on one thread and write on another). A poll that waits holds
// the turnstile, which every later transfer passes first, so a host that
// transfers back to back cannot starve the engine. Held for one libusb call
// only, never together with a lock of the engine.
//
// To the analysis the gate is one lock, held shared or alone. Inside it
// nests two: the turnstile is always taken before the transfer lock, and a
// poll holds both while it waits for the transfer lock.
class VELMO_CAPABILITY("transfer gate") transfer_gate_t {
public:
    void lock_shared() VELMO_ACQUIRE_SHARED() {
        { const std::lock_guard<std::mutex> pass(turnstile_); }
        transfers_.lock_shared();
    }
    void unlock_shared() VELMO_RELEASE_SHARED() { transfers_.unlock_shared(); }

    void lock() VELMO_ACQUIRE() {
        const std::lock_guard<std::mutex> hold(turnstile_);
        transfers_.lock();
    }
    void unlock() VELMO_RELEASE() { transfers_.unlock(); }

private:
    std::mutex turnstile_;
    std::shared_mutex transfers_;
};

class velmo_device_t final : public idevice_t {
public:
    void close() override {
        if (handle_ != nullptr) {
            usb().release_interface(handle_, interface_number);
            usb().close(handle_);
            handle_ = nullptr;
        }
        fine_timer_.reset();
    }

    int32_t open() override {
        if (!library_.load()) {
            return ERR_DEVICE_NOT_FOUND;
        }
        usb().init();
        usb().find_busses();
        usb().find_devices();
        struct usb_device* dev = find_first_match(usb());
        if (dev == nullptr) {
            return ERR_DEVICE_NOT_FOUND;
        }
        usb_dev_handle* handle = usb().open(dev);
        if (handle == nullptr) {
            return ERR_DEVICE_NOT_FOUND;
        }
        const int configured = usb().set_configuration(handle, configuration_value);
        if (configured < 0) {
            usb().close(handle);
            // libusb 0.1 on Linux hands out a handle even when opening the
            // node failed; the first call on it then finds no file.
            return configured == -EBADF ? ERR_DEVICE_NOT_FOUND : ERR_SET_CONFIGURATION;
        }
        if (usb().claim_interface(handle, interface_number) < 0) {
            usb().close(handle);
            return ERR_CLAIM_INTERFACE;
        }
        fine_timer_.emplace();
        handle_ = handle;
        return 0;
    }

    int32_t write(const uint8_t* buffer, int32_t length) override {
        if (handle_ == nullptr) {
            return ERR_DEVICE_NOT_OPEN;
        }
        // libusb 0.1 takes char*, but never writes through it on an OUT transfer.
        char* bytes = const_cast<char*>(reinterpret_cast<const char*>(buffer));
        const int32_t result = bulk_write(bytes, length);
        const int32_t rest = length & (fill_granule - 1);
        if (rest != 0) {
            bulk_write(const_cast<char*>(zero_fill), fill_granule - rest);
        }
        return result;
    }

    int32_t read(uint8_t* buffer, int32_t length) override {
        if (handle_ == nullptr) {
            return ERR_DEVICE_NOT_OPEN;
        }
        const shared_lock_t guard(gate_);
        return bulk_read(buffer, length, transfer_timeout_ms);
    }

    int32_t read_within(uint8_t* buffer, int32_t length, int32_t timeout_ms) override {
        if (handle_ == nullptr) {
            return ERR_DEVICE_NOT_OPEN;
        }
        const scoped_lock_t guard(gate_);
        return bulk_read(buffer, length, timeout_ms);
    }

private:
    const libusb01_functions_t& usb() const { return library_.functions(); }

    int32_t bulk_read(uint8_t* buffer, int32_t length, int32_t timeout_ms) VELMO_REQUIRES_SHARED(gate_) {
        return observed_transfer({endpoint_in, buffer, length, timeout_ms}, [&] {
            return usb().bulk_read(handle_, endpoint_in, reinterpret_cast<char*>(buffer), length, timeout_ms);
        });
    }

    int32_t bulk_write(char* bytes, int32_t length) {
        const shared_lock_t guard(gate_);
        return observed_transfer(
            {endpoint_out, reinterpret_cast<const uint8_t*>(bytes), length, transfer_timeout_ms},
            [&] { return usb().bulk_write(handle_, endpoint_out, bytes, length, transfer_timeout_ms); });
    }

    transfer_gate_t gate_;
    // Outlives handle_: its functions close the handle.
    libusb01_t library_;
    // Empty, or open with interface 0 claimed.
    usb_dev_handle* handle_ = nullptr;
    // Held while handle_ is open.
    std::optional<fine_timer_t> fine_timer_;
};

}  // namespace

device_ptr_t make_velmo_device() noexcept { return device_ptr_t(new (std::nothrow) velmo_device_t()); }

}  // namespace velmo
