// SPDX-License-Identifier: MIT
#include <cerrno>
#include <chrono>
#include <condition_variable>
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

// Emptying the IN endpoint after the claim: reads of drain_read_ms each,
// until one brings nothing, at most drain_reads of them and no longer than
// drain_ms in all.
constexpr int drain_read_ms = 1;
constexpr int drain_reads = 16;
constexpr auto drain_ms = std::chrono::milliseconds(5);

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
// writes back to back cannot starve the engine. While a host read is under
// way the poll does not wait for it but skips its read: it would get
// nothing then anyway (whatever the device sends goes to the host's read),
// and waiting at the turnstile would hold every later transfer behind the
// host's read, a host write among them, for up to its whole time-out. Held
// for one libusb call only, never together with a lock of the engine.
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

    // A host read is counted before it passes the turnstile, so a poll that
    // holds the turnstile and finds none will not meet one in the transfers.
    void lock_host_read() VELMO_ACQUIRE_SHARED() {
        {
            const std::lock_guard<std::mutex> count(reads_mutex_);
            ++host_reads_;
        }
        lock_shared();
    }
    void unlock_host_read() VELMO_RELEASE_SHARED() {
        unlock_shared();
        {
            const std::lock_guard<std::mutex> count(reads_mutex_);
            --host_reads_;
        }
        reads_ended_.notify_all();
    }

    // The gate alone for a poll; false, once the host's reads have ended or
    // timeout_ms has passed, when a host read was under way.
    bool try_lock_poll(int32_t timeout_ms) VELMO_LOCK_ANNOTATION(try_acquire_capability(true)) {
        std::unique_lock<std::mutex> hold(turnstile_);
        {
            std::unique_lock<std::mutex> count(reads_mutex_);
            if (host_reads_ != 0) {
                hold.unlock();
                reads_ended_.wait_for(count, std::chrono::milliseconds(timeout_ms),
                                      [this] { return host_reads_ == 0; });
                return false;
            }
        }
        transfers_.lock();
        return true;
    }
    void unlock() VELMO_RELEASE() { transfers_.unlock(); }

private:
    std::mutex turnstile_;
    std::shared_mutex transfers_;
    std::mutex reads_mutex_;
    std::condition_variable reads_ended_;  // with reads_mutex_, when host_reads_ falls
    int host_reads_ = 0;                   // guarded by reads_mutex_
};

// Holds the gate for a host read for the guard's scope.
class VELMO_SCOPED_CAPABILITY host_read_lock_t {
public:
    explicit host_read_lock_t(transfer_gate_t& gate) VELMO_ACQUIRE_SHARED(gate) : gate_(gate) {
        gate_.lock_host_read();
    }
    ~host_read_lock_t() VELMO_RELEASE() { gate_.unlock_host_read(); }
    host_read_lock_t(const host_read_lock_t&) = delete;
    host_read_lock_t& operator=(const host_read_lock_t&) = delete;

private:
    transfer_gate_t& gate_;
};

// Releases a poll's hold of the gate, taken by try_lock_poll, at the end
// of the guard's scope.
class VELMO_SCOPED_CAPABILITY poll_hold_t {
public:
    explicit poll_hold_t(transfer_gate_t& gate) VELMO_REQUIRES(gate) : gate_(gate) {}
    ~poll_hold_t() VELMO_RELEASE() { gate_.unlock(); }
    poll_hold_t(const poll_hold_t&) = delete;
    poll_hold_t& operator=(const poll_hold_t&) = delete;

private:
    transfer_gate_t& gate_;
};

class velmo_device_t final : public idevice_t {
public:
    // observer: told of every bulk transfer; null for none. Not owned.
    explicit velmo_device_t(itransfer_observer_t* observer) noexcept : observer_(observer) {}

    void close() override {
        if (handle_ != nullptr) {
            reader_ = {};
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
        reader_ = urb_reader_t(usb(), handle, dev);
        drain_in();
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
        const host_read_lock_t guard(gate_);
        return bulk_read(buffer, length, transfer_timeout_ms);
    }

    int32_t read_within(uint8_t* buffer, int32_t length, int32_t timeout_ms) override {
        if (handle_ == nullptr) {
            return ERR_DEVICE_NOT_OPEN;
        }
        if (!gate_.try_lock_poll(timeout_ms)) {
            return device_timed_out;
        }
        const poll_hold_t guard(gate_);
        return lone_read(buffer, length, timeout_ms);
    }

private:
    const libusb01_functions_t& usb() const { return library_.functions(); }

    // Answers an earlier connection or process left in the device would be
    // taken for the new connection's: they are read and dropped before any
    // engine reads (no engine thread runs yet).
    void drain_in() {
        uint8_t scrap[4096];
        const shared_lock_t guard(gate_);
        const auto end = std::chrono::steady_clock::now() + drain_ms;
        for (int k = 0; k < drain_reads && std::chrono::steady_clock::now() < end; ++k) {
            if (lone_read(scrap, sizeof scrap, drain_read_ms) <= 0) {
                return;
            }
        }
    }

    int32_t bulk_read(uint8_t* buffer, int32_t length, int32_t timeout_ms) VELMO_REQUIRES_SHARED(gate_) {
        return observed_transfer(observer_, {endpoint_in, buffer, length, timeout_ms}, [&] {
            return usb().bulk_read(handle_, endpoint_in, reinterpret_cast<char*>(buffer), length, timeout_ms);
        });
    }

    // A read of at most one URB while no other transfer runs: a poll holds
    // the gate alone, and the drain runs before any engine thread.
    int32_t lone_read(uint8_t* buffer, int32_t length, int32_t timeout_ms) VELMO_REQUIRES_SHARED(gate_) {
        if (!reader_.usable()) {
            return bulk_read(buffer, length, timeout_ms);
        }
        return observed_transfer(observer_, {endpoint_in, buffer, length, timeout_ms}, [&] {
            return reader_.read(endpoint_in, buffer, length, std::chrono::milliseconds(timeout_ms));
        });
    }

    int32_t bulk_write(char* bytes, int32_t length) {
        const shared_lock_t guard(gate_);
        return observed_transfer(
            observer_, {endpoint_out, reinterpret_cast<const uint8_t*>(bytes), length, transfer_timeout_ms},
            [&] { return usb().bulk_write(handle_, endpoint_out, bytes, length, transfer_timeout_ms); });
    }

    itransfer_observer_t* const observer_;
    transfer_gate_t gate_;
    // Outlives handle_: its functions close the handle.
    libusb01_t library_;
    // Empty, or open with interface 0 claimed.
    usb_dev_handle* handle_ = nullptr;
    // Held while handle_ is open.
    std::optional<fine_timer_t> fine_timer_;
    // Reads handle_'s usbfs file where it can, while handle_ is open.
    urb_reader_t reader_;
};

}  // namespace

device_ptr_t make_velmo_device(itransfer_observer_t* observer) noexcept {
    return device_ptr_t(new (std::nothrow) velmo_device_t(observer));
}

}  // namespace velmo
