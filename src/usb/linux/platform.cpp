// SPDX-License-Identifier: MIT
// Linux: libusb 0.1 is linked into the library, so it is always reachable,
// and the timer needs no help. Over libusb 0.1.12 the transfers go to the
// usbfs file beneath it.
#include <dlfcn.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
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

// One transfer's URB from its submit until it is handed back to its owner.
struct own_urbs_t::slot_t {
    explicit slot_t(usbdevfs_urb& owned) : urb(owned) {}

    usbdevfs_urb& urb;       // beside it on its owner's stack
    slot_t* next = nullptr;  // in the own URBs' list while the kernel holds urb
    // All below guarded by own_urbs_t's mutex_.
    bool handed_back = false;
    bool discarded = false;
    bool ended = false;  // discarded by end_all()
    int failure = 0;     // errno of a reap that failed for it
};

namespace {

using steady = std::chrono::steady_clock;

// A discarded URB comes back at once; the wait for it is only a safety net.
constexpr int discarded_wait_ms = 100;

// The functions come from libusb 0.1.12 itself: the shared object that
// holds usb_bulk_read also exports usb_os_open, which only 0.1.12 has (the
// libusb 0.1 over libusb-1.0 is a file of the same name).
bool from_libusb_0_1_12(const libusb01_functions_t& usb) {
    Dl_info info{};
    if (usb.bulk_read == nullptr || dladdr(reinterpret_cast<void*>(usb.bulk_read), &info) == 0 ||
        info.dli_fname == nullptr) {
        return false;
    }
    void* library = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) {
        return false;
    }
    void* os_open = dlsym(library, "usb_os_open");
    Dl_info found{};
    const bool own = os_open != nullptr && dladdr(os_open, &found) != 0 && found.dli_fbase == info.dli_fbase;
    dlclose(library);
    return own;
}

// The first members of libusb 0.1.12's handle, which its header leaves
// opaque (configuration, interface and more follow).
struct handle_0_1_12_t {
    int fd;
    struct usb_bus* bus;
    struct usb_device* device;
};

// file is the device's node /dev/bus/usb/BBB/DDD itself: the same file as
// that path names, which is a character device. (Compared by inode: an
// emulated node shows the character device to stat() only.)
bool is_node_of(int file, const struct usb_device* dev) {
    char path[sizeof dev->bus->dirname + sizeof dev->filename + 16];
    if (std::snprintf(path, sizeof path, "/dev/bus/usb/%s/%s", dev->bus->dirname, dev->filename) < 0) {
        return false;
    }
    struct stat opened {};
    struct stat node {};
    return fstat(file, &opened) == 0 && stat(path, &node) == 0 && S_ISCHR(node.st_mode) &&
           opened.st_dev == node.st_dev && opened.st_ino == node.st_ino;
}

// The usbfs file of handle, open on dev; -1 unless every check passes.
int usbfs_file_of(const libusb01_functions_t& usb, usb_dev_handle* handle, const struct usb_device* dev) {
    if (handle == nullptr || dev == nullptr || dev->bus == nullptr || !from_libusb_0_1_12(usb)) {
        return -1;
    }
    handle_0_1_12_t layout{};
    std::memcpy(&layout, handle, sizeof layout);
    if (layout.device != dev || layout.bus != dev->bus || layout.fd < 0 || !is_node_of(layout.fd, dev)) {
        return -1;
    }
    return layout.fd;
}

// The kernel gives these for a device that has gone, or is going: usbfs
// itself, and the host controller for URBs it killed.
bool means_gone(int error_number) { return error_number == ENODEV || error_number == ESHUTDOWN; }

int32_t as_libusb_code(int error_number) {
    if (means_gone(error_number)) {
        return -ENODEV;
    }
    return error_number == EPIPE ? -EPIPE : -EIO;
}

int wait_ms(steady::duration left) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms < 1 ? 1 : static_cast<int>(ms);
}

}  // namespace

void own_urbs_t::attach(const libusb01_functions_t& usb, usb_dev_handle* handle,
                        const struct usb_device* dev) noexcept {
    file_ = usbfs_file_of(usb, handle, dev);
    const scoped_lock_t<mutex_t> hold(mutex_);
    ended_ = false;
}

void own_urbs_t::detach() noexcept { file_ = -1; }

int32_t own_urbs_t::read(int endpoint, uint8_t* buffer, int32_t length,
                         std::chrono::milliseconds timeout) noexcept {
    usbdevfs_urb urb;
    std::memset(&urb, 0, sizeof urb);
    slot_t slot(urb);
    slot.urb.endpoint = static_cast<unsigned char>(endpoint);
    slot.urb.buffer = buffer;
    slot.urb.buffer_length = length;
    return transfer(slot, timeout);
}

int32_t own_urbs_t::write(int endpoint, const uint8_t* buffer, int32_t length,
                          std::chrono::milliseconds timeout) noexcept {
    usbdevfs_urb urb;
    std::memset(&urb, 0, sizeof urb);
    slot_t slot(urb);
    slot.urb.endpoint = static_cast<unsigned char>(endpoint);
    // usbfs only reads an OUT URB's buffer.
    slot.urb.buffer = const_cast<uint8_t*>(buffer);
    slot.urb.buffer_length = length;
    const int32_t moved = transfer(slot, timeout);
    // As libusb: a write cut short by its time-out says so, whatever left.
    return moved >= 0 && moved < length && slot.discarded && !slot.ended ? device_timed_out : moved;
}

int32_t own_urbs_t::transfer(slot_t& slot, std::chrono::milliseconds timeout) noexcept {
    slot.urb.type = USBDEVFS_URB_TYPE_BULK;
    slot.urb.usercontext = &slot;
    {
        const scoped_lock_t<mutex_t> hold(mutex_);
        if (ended_) {
            return ERR_NO_DEVICE;
        }
        if (ioctl(file_, USBDEVFS_SUBMITURB, &slot.urb) < 0) {
            return means_gone(errno) ? -ENODEV : -errno;
        }
        slot_t** tail = &in_flight_;
        while (*tail != nullptr) {
            tail = &(*tail)->next;
        }
        *tail = &slot;
    }
    wait_handed_back(slot, steady::now() + timeout);
    const scoped_lock_t<mutex_t> hold(mutex_);
    if (slot.failure != 0) {
        return as_libusb_code(slot.failure);
    }
    const usbdevfs_urb& urb = slot.urb;
    if (urb.actual_length > 0 || urb.status == 0) {
        return urb.actual_length;
    }
    const bool cancelled = urb.status == -ENOENT || urb.status == -ECONNRESET;
    if (cancelled && slot.discarded) {
        return slot.ended ? ERR_NO_DEVICE : device_timed_out;
    }
    // Killed by someone else: the device is going.
    return cancelled ? -ENODEV : as_libusb_code(-urb.status);
}

void own_urbs_t::wait_handed_back(slot_t& slot, steady::time_point deadline) noexcept {
    for (;;) {
        bool waits = false;
        bool discarded = false;
        {
            unique_lock_t lock(mutex_);
            if (!take_turn_locked(slot, deadline, lock)) {
                return;
            }
            // Whatever completed meanwhile is reaped before any wait.
            reap_all_locked();
            waits = !slot.handed_back;
            discarded = slot.discarded;
        }
        if (waits) {
            // The file polls writable while a completed URB waits to be reaped.
            pollfd ready{file_, POLLOUT, 0};
            poll(&ready, 1, discarded ? discarded_wait_ms : wait_ms(deadline - steady::now()));
        }
        {
            const scoped_lock_t<mutex_t> hold(mutex_);
            if (waits) {
                reap_all_locked();
            }
            reaping_ = false;
        }
        handed_back_.notify_all();
    }
}

// Waits while another thread reaps, and discards slot's URB at its
// deadline; true with the reaping turn taken, false once slot was handed
// back.
bool own_urbs_t::take_turn_locked(slot_t& slot, steady::time_point deadline, unique_lock_t& lock) {
    for (;;) {
        if (slot.handed_back) {
            return false;
        }
        if (!slot.discarded && steady::now() >= deadline) {
            discard_locked(slot);
            continue;
        }
        if (!reaping_) {
            reaping_ = true;
            return true;
        }
        if (slot.discarded) {
            lock.wait(handed_back_);
        } else {
            lock.wait_until(handed_back_, deadline);
        }
    }
}

// A URB still under way comes back at once; one that has just completed
// cannot be discarded and comes back as it is.
void own_urbs_t::discard_locked(slot_t& slot) {
    ioctl(file_, USBDEVFS_DISCARDURB, &slot.urb);
    slot.discarded = true;
}

void own_urbs_t::reap_all_locked() {
    while (in_flight_ != nullptr) {
        void* reaped = nullptr;
        if (ioctl(file_, USBDEVFS_REAPURBNDELAY, &reaped) == 0) {
            hand_back_locked(reaped, 0);
        } else if (errno != EINTR) {
            if (errno != EAGAIN) {
                hand_back_locked(nullptr, errno);
            }
            return;
        }
    }
}

// Hands the URB at urb back to its owner; a pointer that is none of ours
// is never followed. A reap that failed names no URB: usbfs fails one only
// once the device is gone and every URB was given back, and its emulation
// for the one OUT URB the device refused, which is the oldest OUT URB in
// flight (OUT URBs reach the device in order). So the failure goes to that
// one, or, with none in flight, to every URB.
void own_urbs_t::hand_back_locked(const void* urb, int failure) {
    slot_t* oldest_out = nullptr;
    for (slot_t* slot = in_flight_; slot != nullptr && oldest_out == nullptr; slot = slot->next) {
        if ((slot->urb.endpoint & USB_ENDPOINT_IN) == 0) {
            oldest_out = slot;
        }
    }
    for (slot_t** link = &in_flight_; *link != nullptr;) {
        slot_t& slot = **link;
        const bool named = failure == 0 ? &slot.urb == urb : oldest_out == nullptr || &slot == oldest_out;
        if (!named) {
            link = &slot.next;
            continue;
        }
        slot.failure = failure;
        slot.handed_back = true;
        *link = slot.next;
    }
}

void own_urbs_t::end_all() noexcept {
    {
        const scoped_lock_t<mutex_t> hold(mutex_);
        ended_ = true;
        for (slot_t* slot = in_flight_; slot != nullptr; slot = slot->next) {
            if (!slot->discarded) {
                discard_locked(*slot);
                slot->ended = true;
            }
        }
    }
    handed_back_.notify_all();
}

}  // namespace velmo
