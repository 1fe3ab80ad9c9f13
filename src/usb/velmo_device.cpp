// SPDX-License-Identifier: MIT
#include <atomic>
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
#include "usb/selection.h"
#include "usb/transfer_observer.h"
#include "velmo_usb.h"

namespace velmo {

namespace {

constexpr int configuration_value = device_configuration;
constexpr int interface_number = device_interface;
constexpr int endpoint_out = device_endpoint_out;
constexpr int endpoint_in = device_endpoint_in;
constexpr int transfer_timeout_ms = device_transfer_timeout_ms;
constexpr int32_t fill_granule = 32;

// The fill of every write comes from here: no allocation per transfer.
const uint8_t zero_fill[fill_granule] = {};

// Emptying the IN endpoint after the claim: reads of drain_read_ms each,
// until one brings nothing, for no longer than drain_bound in all. A
// full-speed device gives one short transfer per 1 ms frame, so the bound
// takes hundreds of answers an earlier program left.
constexpr int drain_read_ms = 1;
constexpr auto drain_bound = std::chrono::milliseconds(1000);

// libusb 0.1 on Linux reaps URBs from the handle's shared queue: after a
// time-out it discards its URB and blocks for the next completion, which may be
// another thread's (over 0.1.12 the device's own URBs stand in for libusb's
// transfers, but libusb-compat and libusb0.dll keep the rules). Short polls,
// which time out all the time, so run alone; full-length transfers, which
// seldom do, may overlap each other (a host may read on one thread and write on
// another). A poll that waits holds the turnstile, which every later transfer
// passes first, so a host that writes back to back cannot starve the engine; it
// waits there no longer than its own time-out, so a host write the device does
// not take holds up the transfers behind it for no longer than a poll. While a
// host read is under way the poll does not wait for it but skips its read: it
// would get nothing then anyway (whatever the device sends goes to the host's
// read), and waiting at the turnstile would hold every later transfer behind
// the host's read, a host write among them, for up to its whole time-out. Held
// for one libusb call only, never together with a lock of the engine.
//
// How many host reads are under way. A class of its own: the analysis
// checks no field inside a function that takes or gives back the gate.
class host_reads_t {
public:
    void arrive() VELMO_EXCLUDES(mutex_) {
        const scoped_lock_t<mutex_t> hold(mutex_);
        ++count_;
    }
    void leave() VELMO_EXCLUDES(mutex_) {
        {
            const scoped_lock_t<mutex_t> hold(mutex_);
            --count_;
        }
        ended_.notify_all();
    }
    bool any() VELMO_EXCLUDES(mutex_) {
        const scoped_lock_t<mutex_t> hold(mutex_);
        return count_ != 0;
    }
    // Returns once none is under way, or at deadline.
    void wait_ended(std::chrono::steady_clock::time_point deadline) VELMO_EXCLUDES(mutex_) {
        unique_lock_t hold(mutex_);
        while (count_ != 0 && hold.wait_until(ended_, deadline)) {
        }
    }

private:
    mutex_t mutex_;
    std::condition_variable ended_;  // with mutex_, when count_ falls
    int count_ VELMO_GUARDED_BY(mutex_) = 0;
};

// To the analysis the gate is one lock, held shared or alone. Inside it
// nests three: the turnstile is always taken before the transfer lock, and
// the count of host reads is taken alone or inside the turnstile.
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
        host_reads_.arrive();
        lock_shared();
    }
    void unlock_host_read() VELMO_RELEASE_SHARED() {
        unlock_shared();
        host_reads_.leave();
    }

    // The gate alone for a poll; false once timeout_ms has passed, or the
    // host's reads have ended, when a host read was under way or the
    // transfers did not become free in time.
    bool try_lock_poll(int32_t timeout_ms) VELMO_LOCK_ANNOTATION(try_acquire_capability(true)) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        std::unique_lock<std::mutex> hold(turnstile_);
        if (host_reads_.any()) {
            hold.unlock();
            host_reads_.wait_ended(deadline);
            return false;
        }
        if (!transfers_.try_lock_until(deadline)) {
            return false;
        }
        // A host read counted meanwhile waits at the turnstile: its bytes
        // are not the poll's.
        if (host_reads_.any()) {
            transfers_.unlock();
            return false;
        }
        return true;
    }
    void unlock() VELMO_RELEASE() { transfers_.unlock(); }

private:
    std::mutex turnstile_;
    std::shared_timed_mutex transfers_;
    host_reads_t host_reads_;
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
            urbs_.detach();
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
        struct usb_device* dev = find_selected_device(usb());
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
        ended_ = false;
        urbs_.attach(usb(), handle, dev);
        drain_in();
        return 0;
    }

    // A write the device did not take within its time-out gets no fill: the
    // fill would wait out another time-out behind the same refusal, and the
    // device, not having read the data, has no use for it.
    int32_t write(const uint8_t* buffer, int32_t length) override {
        if (handle_ == nullptr) {
            return ERR_DEVICE_NOT_OPEN;
        }
        const int32_t result = bulk_write(buffer, length);
        const int32_t rest = length & (fill_granule - 1);
        if (rest != 0 && result != device_timed_out && !ended_) {
            bulk_write(zero_fill, fill_granule - rest);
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
        return bulk_read(buffer, length, timeout_ms);
    }

    bool backlog_unknown() const override { return backlog_unknown_; }

    void end_transfers() noexcept override {
        ended_ = true;
        urbs_.end_all();
    }

private:
    const libusb01_functions_t& usb() const { return library_.functions(); }

    // Answers an earlier connection or process left in the device would be
    // taken for the new connection's: they are read and dropped before any
    // engine reads (no engine thread runs yet). A device still sending at
    // the bound leaves a backlog of unknown size.
    void drain_in() {
        uint8_t scrap[4096];
        const shared_lock_t guard(gate_);
        const auto end = std::chrono::steady_clock::now() + drain_bound;
        backlog_unknown_ = false;
        while (bulk_read(scrap, sizeof scrap, drain_read_ms) > 0) {
            if (std::chrono::steady_clock::now() >= end) {
                backlog_unknown_ = true;
                return;
            }
        }
    }

    // Over libusb 0.1.12 through the own URBs, elsewhere through libusb.
    int32_t bulk_read(uint8_t* buffer, int32_t length, int32_t timeout_ms) VELMO_REQUIRES_SHARED(gate_) {
        return observed_transfer(observer_, {endpoint_in, buffer, length, timeout_ms}, [&] {
            if (ended_) {
                return int32_t{ERR_NO_DEVICE};
            }
            if (urbs_.usable()) {
                return urbs_.read(endpoint_in, buffer, length, std::chrono::milliseconds(timeout_ms));
            }
            return usb().bulk_read(handle_, endpoint_in, reinterpret_cast<char*>(buffer), length, timeout_ms);
        });
    }

    int32_t bulk_write(const uint8_t* bytes, int32_t length) {
        const shared_lock_t guard(gate_);
        return observed_transfer(observer_, {endpoint_out, bytes, length, transfer_timeout_ms}, [&] {
            if (ended_) {
                return int32_t{ERR_NO_DEVICE};
            }
            if (urbs_.usable()) {
                return urbs_.write(endpoint_out, bytes, length,
                                   std::chrono::milliseconds(transfer_timeout_ms));
            }
            // libusb 0.1 takes char*, but never writes through it on an OUT transfer.
            char* out = const_cast<char*>(reinterpret_cast<const char*>(bytes));
            return usb().bulk_write(handle_, endpoint_out, out, length, transfer_timeout_ms);
        });
    }

    itransfer_observer_t* const observer_;
    transfer_gate_t gate_;
    // Outlives handle_: its functions close the handle.
    libusb01_t library_;
    // Empty, or open with interface 0 claimed.
    usb_dev_handle* handle_ = nullptr;
    // Held while handle_ is open.
    std::optional<fine_timer_t> fine_timer_;
    // Makes handle_'s transfers on its usbfs file where it can, while
    // handle_ is open.
    own_urbs_t urbs_;
    // Set by open's drain, before any engine thread runs.
    bool backlog_unknown_ = false;
    // Once set, no transfer starts.
    std::atomic<bool> ended_{false};
};

}  // namespace

device_ptr_t make_velmo_device(itransfer_observer_t* observer) noexcept {
    return device_ptr_t(new (std::nothrow) velmo_device_t(observer));
}

}  // namespace velmo
