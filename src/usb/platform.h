// SPDX-License-Identifier: MIT
// What the device room does differently on each platform, each platform's
// part in one folder beside this file (the build picks the folder): how
// libusb 0.1 is reached (linked in on Linux, loaded from libusb0.dll on
// Windows), the layout of its structures (libusb01_abi.h), the code of a
// transfer that ended at its time-out (device_timed_out), and the timer.
#pragma once

#include <chrono>
#include <cstdint>

#include "libusb01_abi.h"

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

// libusb 0.1.12 on Linux takes a read whose URB its last poll, past the
// time-out, finds complete for timed out: it drops the bytes, and then
// blocks in a reap with nothing in flight until another URB of the handle
// completes, which for a read that runs alone is never. Where the handle is
// that libusb's own, short reads that run alone go to its usbfs file
// instead: one URB, waited for with poll(), discarded at the time-out and
// reaped back with whatever it brought. Elsewhere (Windows, or a libusb 0.1
// whose handle holds no usbfs file) there is no such file, and usable() is
// false.
class urb_reader_t {
public:
    // Reads nothing of its own.
    urb_reader_t() noexcept = default;
    // handle: open on dev, and outliving this.
    urb_reader_t(const libusb01_functions_t& usb, usb_dev_handle* handle,
                 const struct usb_device* dev) noexcept;
    bool usable() const noexcept { return file_ >= 0; }
    // As libusb's bulk read of at most one URB, but a URB that completes by
    // its time-out keeps its bytes, and one that fails says so. Only while
    // no other transfer of the handle runs.
    int32_t read(int endpoint, uint8_t* buffer, int32_t length, std::chrono::milliseconds timeout) noexcept;

private:
    int file_ = -1;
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
