// SPDX-License-Identifier: MIT
// Linux: libusb 0.1 is linked into the library, so it is always reachable,
// and the timer needs no help. Reads that run alone can go to the usbfs
// file beneath it.
#include <dlfcn.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "usb/device.h"
#include "usb/platform.h"

namespace velmo {

const int32_t device_timed_out = -ETIMEDOUT;

libusb01_t::~libusb01_t() = default;

bool libusb01_t::load() noexcept {
    functions_ = {
        usb_init,      usb_find_busses,       usb_find_devices,    usb_get_busses,        usb_open,
        usb_close,     usb_set_configuration, usb_claim_interface, usb_release_interface, usb_bulk_write,
        usb_bulk_read, usb_get_string_simple};
    return true;
}

fine_timer_t::fine_timer_t() noexcept = default;

fine_timer_t::~fine_timer_t() = default;

namespace {

// libusb 0.1 marks a URB it reaped for another thread with this, so that
// the other thread takes it as complete.
void* const reaped_for_another = reinterpret_cast<void*>(1);

// The functions come from libusb 0.1's own shared object, not from one that
// stands in for it.
bool from_libusb01(const libusb01_functions_t& usb) {
    Dl_info info{};
    return usb.bulk_read != nullptr && dladdr(reinterpret_cast<void*>(usb.bulk_read), &info) != 0 &&
           info.dli_fname != nullptr && std::strstr(info.dli_fname, "libusb-0.1.so") != nullptr;
}

int wait_ms(std::chrono::steady_clock::duration left) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms < 1 ? 1 : static_cast<int>(ms);
}

}  // namespace

urb_reader_t::urb_reader_t(const libusb01_functions_t& usb, usb_dev_handle* handle,
                           const struct usb_device* dev) noexcept {
    if (handle == nullptr || dev == nullptr || !from_libusb01(usb)) {
        return;
    }
    // libusb 0.1.12 keeps the usbfs file as the first member of its handle,
    // which its header leaves opaque. Only a file that usbfs answers for as
    // this device's node is taken.
    int file = -1;
    std::memcpy(&file, handle, sizeof file);
    usbdevfs_connectinfo info{};
    if (file >= 0 && ioctl(file, USBDEVFS_CONNECTINFO, &info) == 0 && info.devnum == dev->devnum) {
        file_ = file;
    }
}

int32_t urb_reader_t::read(int endpoint, uint8_t* buffer, int32_t length,
                           std::chrono::milliseconds timeout) noexcept {
    usbdevfs_urb urb;
    std::memset(&urb, 0, sizeof urb);
    urb.type = USBDEVFS_URB_TYPE_BULK;
    urb.endpoint = static_cast<unsigned char>(endpoint);
    urb.buffer = buffer;
    urb.buffer_length = length;
    if (ioctl(file_, USBDEVFS_SUBMITURB, &urb) < 0) {
        return -errno;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool discarded = false;
    for (;;) {
        void* reaped = nullptr;
        if (ioctl(file_, discarded ? USBDEVFS_REAPURB : USBDEVFS_REAPURBNDELAY, &reaped) == 0) {
            if (reaped == &urb) {
                break;
            }
            static_cast<usbdevfs_urb*>(reaped)->usercontext = reaped_for_another;
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            // The device went: usbfs gives back every URB before it says so.
            return -errno;
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            // A URB still under way comes back at once; one that has just
            // completed cannot be discarded and comes back as it is.
            ioctl(file_, USBDEVFS_DISCARDURB, &urb);
            discarded = true;
            continue;
        }
        pollfd ready{file_, POLLOUT, 0};
        poll(&ready, 1, wait_ms(left));
    }
    if (urb.actual_length > 0 || urb.status == 0) {
        return urb.actual_length;
    }
    if (discarded && (urb.status == -ENOENT || urb.status == -ECONNRESET)) {
        return device_timed_out;
    }
    return urb.status;
}

}  // namespace velmo
