// SPDX-License-Identifier: MIT
// The device seam: everything the library knows about reaching the USB.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>

#include "velmo_usb.h"

namespace velmo {

// Where the device is found and how it is reached.
inline constexpr uint16_t device_vendor_id = 0x0483;
inline constexpr uint16_t device_product_id = 0xF125;
inline constexpr int device_configuration = 1;
inline constexpr int device_interface = 0;
inline constexpr int device_endpoint_out = 0x03;
inline constexpr int device_endpoint_in = 0x81;
// Time-out of every transfer but the engine's short reads.
inline constexpr int device_transfer_timeout_ms = 5000;

// Result of a transfer that ended at its time-out: the platform's libusb
// code (-110 on Linux, -116 from libusb0.dll on Windows).
extern const int32_t device_timed_out;

// A failed transfer's code says that nothing of it reached the device: the
// endpoint is halted, the device or its handle is gone, or the transfer was
// refused before it began. Not a time-out, after which part may have gone.
// Unknown codes count as "something may have left". A device that is gone
// gives -ENODEV, or -ENXIO through libusb 0.1 over libusb-1.0.
inline bool transfer_left_nothing(int32_t result) noexcept {
    switch (result) {
        case -EPIPE:
        case -ENODEV:
        case -ENXIO:
        case -ENOENT:
        case -EBADF:
        case -EINVAL:
        case -ENOMEM:
        case ERR_DEVICE_NOT_OPEN:
        case ERR_NO_DEVICE:
            return true;
        default:
            return false;
    }
}

// libusb 0.1 over libusb-1.0 reads in URBs of up to this many bytes, all
// under the one time-out of the call, and submits the next only when the
// last came back full. A longer read whose transfer ends exactly on a URB
// boundary waits for a URB that gets nothing until its time-out; a read of
// at most this many bytes is one URB and ends with the device's transfer.
// (Over libusb 0.1.12 the device makes any read one URB of its own.)
inline constexpr int32_t single_urb_read = 16384;

// The library's view of the device. Slots may block for the time-out of the
// transfer they make. write and read may be called on different threads at
// once (the device keeps short-time-out reads from overlapping other
// transfers); open and close run only while no engine thread runs.
class idevice_t {
public:
    // Gives the device back; harmless when it is not open.
    virtual void close() = 0;
    // 0, or ERR_DEVICE_NOT_FOUND, ERR_SET_CONFIGURATION, ERR_CLAIM_INTERFACE.
    virtual int32_t open() = 0;
    // Byte count of the data transfer, a negative libusb code or
    // ERR_DEVICE_NOT_OPEN. Fills to a multiple of 32 with a second transfer.
    virtual int32_t write(const uint8_t* buffer, int32_t length) = 0;
    // Bytes received within the standard 5000 ms, or a negative code.
    virtual int32_t read(uint8_t* buffer, int32_t length) = 0;
    // The same with a caller-chosen time-out (the engine polls with short
    // ones); device_timed_out when nothing arrived in time, and also, with
    // nothing read, when a read was under way on another thread (whatever
    // arrives then is that read's).
    virtual int32_t read_within(uint8_t* buffer, int32_t length, int32_t timeout_ms) = 0;
    // After open: the device was still sending what an earlier connection
    // or program left when the drain gave up, so more of it may follow.
    virtual bool backlog_unknown() const { return false; }
    // Ends the transfers under way as soon as the platform lets them (at
    // once over the usbfs file, at their time-out through libusb's own
    // calls; each returns what it moved, or ERR_NO_DEVICE), and makes every
    // later one fail at once with ERR_NO_DEVICE. Any thread; before close.
    virtual void end_transfers() noexcept {}

protected:
    // Only the closer ends a device, so none is ever ended still open.
    virtual ~idevice_t() = default;
    friend struct device_closer_t;
};

struct device_closer_t {
    void operator()(idevice_t* device) const noexcept {
        device->close();
        delete device;
    }
};

using device_ptr_t = std::unique_ptr<idevice_t, device_closer_t>;

// Creates the one implementation, over libusb 0.1, holding no handle yet.
// Null when memory could not be had.
device_ptr_t make_velmo_device() noexcept;

}  // namespace velmo
