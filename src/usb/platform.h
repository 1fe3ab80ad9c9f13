// SPDX-License-Identifier: MIT
// What the device room does differently on each platform, each platform's
// part in one folder beside this file (the build picks the folder): how
// libusb 0.1 is reached (linked in on Linux, loaded from libusb0.dll on
// Windows), the layout of its structures (libusb01_abi.h), the code of a
// transfer that ended at its time-out (device_timed_out), and the timer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>

#include "libusb01_abi.h"
#include "lock_annotations.h"

namespace velmo {

// The functions the device calls, typed as the platform's libusb declares
// them (cdecl on 32-bit Windows). All are set once load() succeeded.
struct libusb01_functions_t {
    decltype(&usb_init) init = nullptr;
    decltype(&usb_find_busses) find_busses = nullptr;
    decltype(&usb_find_devices) find_devices = nullptr;
    decltype(&usb_get_busses) get_busses = nullptr;
    decltype(&usb_open) open = nullptr;
    decltype(&usb_close) close = nullptr;
    decltype(&usb_set_configuration) set_configuration = nullptr;
    decltype(&usb_claim_interface) claim_interface = nullptr;
    decltype(&usb_release_interface) release_interface = nullptr;
    decltype(&usb_bulk_write) bulk_write = nullptr;
    decltype(&usb_bulk_read) bulk_read = nullptr;
    // Only for a selection by serial number.
    decltype(&usb_get_string_simple) get_string_simple = nullptr;
};

// libusb 0.1, reachable for as long as this object lives. A device holds it
// from its open to its close: on Windows the DLL is loaded at open, so that
// velmo_usb.dll loads (and reports "not found") where libusb0.dll is absent.
class libusb01_t {
public:
    libusb01_t() = default;
    // Trivial on Linux, but Windows frees the DLL here.
    ~libusb01_t();  // NOLINT(performance-trivially-destructible)
    libusb01_t(const libusb01_t&) = delete;
    libusb01_t& operator=(const libusb01_t&) = delete;

    // Makes every function reachable; false, with none set, when the library
    // or one of its functions cannot be had. Once loaded, does nothing.
    bool load() noexcept;
    const libusb01_functions_t& functions() const { return functions_; }

private:
    libusb01_functions_t functions_;
    // The loaded library, where there is one to free (not on Linux).
    [[maybe_unused]] void* module_ = nullptr;
};

// libusb 0.1.12 on Linux takes a transfer whose URB its last poll, past the
// time-out, finds complete for timed out: it drops the bytes, and then
// blocks in a reap with nothing in flight until another URB of the handle
// completes, which may be never; and two threads reap each other's URBs.
// Where the handle is positively that libusb's own (the library exports
// usb_os_open, which no other libusb 0.1 has, its handle names the device
// opened and the bus it is on, and the file at its start is the device's
// node), every bulk transfer goes to its usbfs file instead: one URB,
// waited for with poll(), discarded at the time-out and reaped back with
// whatever it brought, the URBs of several threads in flight at once, each
// handed back to its owner. libusb still opens, configures, claims and
// closes. Elsewhere (Windows, libusb-compat over libusb-1.0, or a handle
// that does not check out) no ioctl is made and usable() is false: the
// device then calls libusb's own transfers.
//
// A failed URB says so: a device that is gone as -19 (ENODEV), a stalled
// endpoint as -32 (EPIPE), any other failure as -5 (EIO), so that no
// kernel status reaches a host as a code of the library's own.
class own_urbs_t {
public:
    // Reads nothing of its own.
    own_urbs_t() noexcept = default;
    // handle: open on dev, and outliving this.
    own_urbs_t(const libusb01_functions_t& usb, usb_dev_handle* handle,
               const struct usb_device* dev) noexcept {
        attach(usb, handle, dev);
    }
    own_urbs_t(const own_urbs_t&) = delete;
    own_urbs_t& operator=(const own_urbs_t&) = delete;

    // Takes handle's usbfs file where the checks above pass; otherwise stays
    // unusable. Only while none of its transfers runs.
    void attach(const libusb01_functions_t& usb, usb_dev_handle* handle,
                const struct usb_device* dev) noexcept;
    // Unusable again; only while none of its transfers runs.
    void detach() noexcept;
    bool usable() const noexcept { return file_ >= 0; }

    // As libusb's bulk transfers of at most one URB, but a URB that
    // completes by its time-out keeps its bytes (a write that timed out
    // still gives the time-out code), and one that fails says so. Any
    // thread, several at once. ERR_NO_DEVICE once end_all() was called.
    int32_t read(int endpoint, uint8_t* buffer, int32_t length, std::chrono::milliseconds timeout) noexcept;
    int32_t write(int endpoint, const uint8_t* buffer, int32_t length,
                  std::chrono::milliseconds timeout) noexcept;
    // Ends every transfer under way (each returns what it moved by then, or
    // ERR_NO_DEVICE) and refuses every later one.
    void end_all() noexcept;

private:
    // One transfer's URB, on its owner's stack (linux/platform.cpp).
    struct slot_t;

    int32_t transfer(slot_t& slot, std::chrono::milliseconds timeout) noexcept;
    // Returns once slot was handed back, having reaped for every owner
    // meanwhile whenever no other thread did.
    void wait_handed_back(slot_t& slot, std::chrono::steady_clock::time_point deadline) noexcept;
    bool take_turn_locked(slot_t& slot, std::chrono::steady_clock::time_point deadline, unique_lock_t& lock)
        VELMO_REQUIRES(mutex_);
    void reap_all_locked() VELMO_REQUIRES(mutex_);
    void hand_back_locked(const void* urb, int failure) VELMO_REQUIRES(mutex_);
    void discard_locked(slot_t& slot) VELMO_REQUIRES(mutex_);

    // The usbfs file, while attached; set and cleared only while no
    // transfer runs.
    int file_ = -1;
    mutex_t mutex_;
    // With mutex_: a URB was handed back, or the reaping turn is free.
    std::condition_variable handed_back_;
    // The URBs the kernel holds, oldest first.
    slot_t* in_flight_ VELMO_GUARDED_BY(mutex_) = nullptr;
    // A thread polls and reaps for every owner.
    bool reaping_ VELMO_GUARDED_BY(mutex_) = false;
    bool ended_ VELMO_GUARDED_BY(mutex_) = false;
};

// Held while a connection is open: the engine sleeps and polls in 1 ms
// steps, which Windows' default timer (about 15.6 ms) would stretch to a
// tick each. Raises the system timer resolution to 1 ms where that is
// needed and possible, and restores it at the end; elsewhere does nothing.
class fine_timer_t {
public:
    fine_timer_t() noexcept;
    // Trivial on Linux, but Windows restores the resolution here.
    ~fine_timer_t();  // NOLINT(performance-trivially-destructible)
    fine_timer_t(const fine_timer_t&) = delete;
    fine_timer_t& operator=(const fine_timer_t&) = delete;

private:
    // The timer library, while the resolution is raised (not on Linux).
    [[maybe_unused]] void* module_ = nullptr;
};

}  // namespace velmo
