// SPDX-License-Identifier: MIT
// The usbfs requests that libusb 0.1 makes, answered as the kernel would.
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>

#include "sim/usbfs/core.h"

namespace sim::usbfs {
namespace {

constexpr unsigned configuration_value = 1;
constexpr unsigned interface_number = 0;
constexpr uint8_t endpoint_out = 0x03;
constexpr uint8_t endpoint_in = 0x81;
constexpr uint8_t direction_in = 0x80;

using data_ref_t = gobject_ref_t<UMockdevIoctlData>;

// The client's memory at data + offset, copied here; null when the client
// pointer is bad.
data_ref_t resolve(UMockdevIoctlData* data, size_t offset, size_t length) {
    gerror_t error;
    return data_ref_t::adopt(umockdev_ioctl_data_resolve(data, offset, length, error.out()));
}

template <typename T>
T& as(const data_ref_t& data) {
    return *reinterpret_cast<T*>(data->data);
}

void fail(UMockdevIoctlClient* client, int error_number) {
    umockdev_ioctl_client_complete(client, -1, error_number);
}

void succeed(UMockdevIoctlClient* client) { umockdev_ioctl_client_complete(client, 0, 0); }

UMockdevIoctlData* arg_of(UMockdevIoctlClient* client) { return umockdev_ioctl_client_get_arg(client); }

// The int that an _IOR request's argument points to.
std::optional<unsigned> uint_arg(UMockdevIoctlClient* client) {
    const data_ref_t value = resolve(arg_of(client), 0, sizeof(unsigned));
    return value ? std::optional(as<unsigned>(value)) : std::nullopt;
}

}  // namespace

bool core_t::on_read(UMockdevIoctlClient* client) {
    std::lock_guard lock(mutex_);
    forget_closed_locked();
    UMockdevIoctlData* buffer = arg_of(client);
    size_t& offset = file_of_locked(client).read_offset;
    const size_t count = std::min(static_cast<size_t>(buffer->data_len), contents_.size() - offset);
    std::memcpy(buffer->data, contents_.data() + offset, count);
    offset += count;
    umockdev_ioctl_client_complete(client, static_cast<glong>(count), 0);
    return TRUE;
}

bool core_t::on_ioctl(UMockdevIoctlClient* client) {
    std::lock_guard lock(mutex_);
    forget_closed_locked();
    file_of_locked(client);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    switch (request) {
        case USBDEVFS_CONNECTINFO:
            connect_info_locked(client);
            break;
        case USBDEVFS_GET_CAPABILITIES:
            capabilities_locked(client);
            break;
        case USBDEVFS_SETCONFIGURATION:
            set_configuration_locked(client);
            break;
        case USBDEVFS_CLAIMINTERFACE:
            claim_locked(client);
            break;
        case USBDEVFS_RELEASEINTERFACE:
            release_locked(client);
            break;
        case USBDEVFS_SUBMITURB:
            submit_locked(client);
            break;
        case USBDEVFS_DISCARDURB:
            discard_locked(client);
            break;
        case USBDEVFS_REAPURB:
            reap_locked(client, true);
            break;
        case USBDEVFS_REAPURBNDELAY:
            reap_locked(client, false);
            break;
        // The hub probe of usb_find_devices: not a hub.
        case USBDEVFS_IOCTL:
            fail(client, ENOTTY);
            break;
        default:
            unexpected_.push_back(request);
            fail(client, ENOTTY);
    }
    upkeep_locked();
    return TRUE;
}

void core_t::connect_info_locked(UMockdevIoctlClient* client) {
    const data_ref_t info = resolve(arg_of(client), 0, sizeof(usbdevfs_connectinfo));
    if (!info) {
        return fail(client, EFAULT);
    }
    as<usbdevfs_connectinfo>(info) = {static_cast<unsigned>(device_number_), 0};
    succeed(client);
}

void core_t::capabilities_locked(UMockdevIoctlClient* client) {
    if (!capabilities_) {
        return fail(client, ENOTTY);
    }
    const data_ref_t caps = resolve(arg_of(client), 0, sizeof(uint32_t));
    if (!caps) {
        return fail(client, EFAULT);
    }
    as<uint32_t>(caps) = *capabilities_;
    succeed(client);
}

void core_t::set_configuration_locked(UMockdevIoctlClient* client) {
    const std::optional<unsigned> value = uint_arg(client);
    if (!value) {
        return fail(client, EFAULT);
    }
    if (urbs_.unplugged()) {
        return fail(client, ENODEV);
    }
    if (configuration_errno_ != 0) {
        return fail(client, configuration_errno_);
    }
    if (*value != configuration_value) {
        return fail(client, EINVAL);
    }
    succeed(client);
}

void core_t::claim_locked(UMockdevIoctlClient* client) {
    const std::optional<unsigned> number = uint_arg(client);
    if (!number) {
        return fail(client, EFAULT);
    }
    if (urbs_.unplugged()) {
        return fail(client, ENODEV);
    }
    if (claim_errno_ != 0) {
        return fail(client, claim_errno_);
    }
    if (*number != interface_number) {
        return fail(client, ENOENT);
    }
    if (claimed_by_ != nullptr && claimed_by_ != client) {
        return fail(client, EBUSY);
    }
    claimed_by_ = client;
    succeed(client);
}

void core_t::release_locked(UMockdevIoctlClient* client) {
    const std::optional<unsigned> number = uint_arg(client);
    if (!number) {
        return fail(client, EFAULT);
    }
    if (*number != interface_number || claimed_by_ != client) {
        return fail(client, EINVAL);
    }
    claimed_by_ = nullptr;
    ++releases_;
    succeed(client);
}

void core_t::submit_locked(UMockdevIoctlClient* client) {
    data_ref_t data = resolve(arg_of(client), 0, sizeof(usbdevfs_urb));
    if (!data) {
        return fail(client, EFAULT);
    }
    const usbdevfs_urb& header = as<usbdevfs_urb>(data);
    if (header.type != USBDEVFS_URB_TYPE_BULK || header.buffer_length < 0) {
        return fail(client, EINVAL);
    }
    if (header.endpoint != endpoint_out && header.endpoint != endpoint_in) {
        return fail(client, ENOENT);
    }
    if (claimed_by_ != client) {
        return fail(client, EINVAL);
    }
    urb_t urb;
    urb.owner = client;
    urb.address = data->client_addr;
    urb.in = (header.endpoint & direction_in) != 0;
    urb.length = static_cast<size_t>(header.buffer_length);
    if (!urb.in && urb.length != 0) {
        const data_ref_t buffer = resolve(data.get(), offsetof(usbdevfs_urb, buffer), urb.length);
        if (!buffer) {
            return fail(client, EFAULT);
        }
        urb.bytes.assign(buffer->data, buffer->data + urb.length);
    }
    if (!urb.in) {
        out_transfers_.push_back(urb.bytes);
    }
    urb.data = std::move(data);
    const int result = urbs_.submit(std::move(urb));
    return result == 0 ? succeed(client) : fail(client, -result);
}

// The kernel completes a URB as soon as the device has acted on it, not
// when someone asks: so the device acts first, and a URB it completes now
// is no longer pending. Its discard then fails and the reap that follows
// gets it, bytes and all (which libusb 0.1, at a time-out, throws away).
void core_t::discard_locked(UMockdevIoctlClient* client) {
    uint64_t address = 0;
    std::memcpy(&address, arg_of(client)->data, sizeof address);
    urbs_.advance(client);
    const int result = urbs_.discard(client, address);
    return result == 0 ? succeed(client) : fail(client, -result);
}

void core_t::reap_locked(UMockdevIoctlClient* client, bool blocking) {
    urbs_.advance(client);
    if (serve_reap_locked(client)) {
        return;
    }
    if (!blocking) {
        return fail(client, EAGAIN);
    }
    // The kernel sleeps until one of this file's URBs completes; here the
    // completion is deferred until a wake finds one. libusb 0.1 reaps this
    // way only right after discarding its own URB, so finding nothing means
    // that URB was reaped already: by another thread of the file, or by
    // libusb itself, when its last poll past the time-out found the URB
    // complete (it then discards and reaps all the same). The kernel would
    // let other threads go on and maybe complete a URB; umockdev's preload
    // holds every other call on the file until this one returns, so the
    // wait is bounded and a reap that runs out is counted as stranded.
    parked_.push_back({client_ref_t::share(client), std::chrono::steady_clock::now() + park_limit_});
}

// True when the reap was answered: with this file's first completed URB,
// or with ENODEV once the device is gone and nothing is left.
bool core_t::serve_reap_locked(UMockdevIoctlClient* client) {
    std::optional<urb_t> urb = urbs_.take_finished(client);
    if (!urb) {
        if (!urbs_.unplugged()) {
            return false;
        }
        fail(client, ENODEV);
        return true;
    }
    note_reaped_locked(*urb);
    if (urb->state == urb_t::state_t::failed) {
        fail(client, -urb->code);
        return true;
    }
    complete_urb_locked(client, *urb);
    return true;
}

void core_t::note_reaped_locked(const urb_t& urb) {
    if (record_urbs_) {
        reaped_.push_back({urb.in, urb.actual, urb.code});
    }
}

// Writes status, length and any IN bytes into the client's URB and makes
// the reap's pointer argument point at it, as the kernel does.
void core_t::complete_urb_locked(UMockdevIoctlClient* client, urb_t& urb) {
    usbdevfs_urb& header = as<usbdevfs_urb>(urb.data);
    header.status = urb.code;
    header.actual_length = urb.actual;
    if (urb.in && urb.actual > 0) {
        const data_ref_t buffer = resolve(urb.data.get(), offsetof(usbdevfs_urb, buffer), urb.bytes.size());
        if (!buffer) {
            return fail(client, EFAULT);
        }
        std::memcpy(buffer->data, urb.bytes.data(), urb.bytes.size());
    }
    const data_ref_t slot = resolve(arg_of(client), 0, sizeof(void*));
    if (!slot || !umockdev_ioctl_data_set_ptr(slot.get(), 0, urb.data.get())) {
        return fail(client, EFAULT);
    }
    succeed(client);
}

}  // namespace sim::usbfs
