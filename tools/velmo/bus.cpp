// SPDX-License-Identifier: MIT
#include "bus.h"

#include <usb.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "connection.h"
#include "usb/device.h"

namespace velmo::tool {
namespace {

constexpr uint16_t vendor_id = device_vendor_id;
constexpr uint16_t product_id = device_product_id;
constexpr int interface_number = device_interface;

found_device_t probe(struct usb_bus* bus, struct usb_device* dev) {
    found_device_t found;
    found.bus = std::atoi(bus->dirname);
    found.device = dev->devnum != 0 ? dev->devnum : std::atoi(dev->filename);
    usb_dev_handle* handle = usb_open(dev);
    if (handle == nullptr) {
        found.code = -EACCES;
        found.access = access_t::denied;
        return found;
    }
    const int claimed = usb_claim_interface(handle, interface_number);
    if (claimed == 0) {
        usb_release_interface(handle, interface_number);
        found.access = access_t::usable;
    } else if (claimed == -EPERM || claimed == -EACCES || claimed == -EBADF) {
        // A node opened read-only refuses every request with EPERM; one
        // that could not be opened at all leaves a handle without a file.
        found.access = access_t::denied;
    } else if (claimed == -EBUSY) {
        found.access = access_t::busy;
    }
    found.code = claimed;
    usb_close(handle);
    return found;
}

}  // namespace

std::string device_id_text() {
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", vendor_id, product_id);
    return text;
}

std::vector<found_device_t> find_devices() {
    usb_init();
    usb_find_busses();
    usb_find_devices();
    std::vector<found_device_t> devices;
    for (struct usb_bus* bus = usb_get_busses(); bus != nullptr; bus = bus->next) {
        for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
            if (dev->descriptor.idVendor == vendor_id && dev->descriptor.idProduct == product_id) {
                devices.push_back(probe(bus, dev));
            }
        }
    }
    return devices;
}

std::string access_text(const found_device_t& device) {
    switch (device.access) {
        case access_t::usable:
            return "usable";
        case access_t::denied:
#if defined(_WIN32)
            return "access denied; run velmo as a user the device's driver lets in";
#else
            return "permission denied; install the udev rules (`velmo udev-rules`)";
#endif
        case access_t::busy:
            return "busy: another program holds its interface; end that program and try again";
        case access_t::failed:
            break;
    }
    return "cannot be opened: " + result_text(device.code);
}

std::string describe_access(const found_device_t& device) {
    const std::string where =
        "found at bus " + std::to_string(device.bus) + " device " + std::to_string(device.device);
    switch (device.access) {
        case access_t::usable:
            return where;
        case access_t::denied:
            return where + " but it cannot be opened: " + access_text(device);
        case access_t::busy:
            return where + " but its interface is " + access_text(device);
        case access_t::failed:
            break;
    }
    return where + " but it " + access_text(device);
}

}  // namespace velmo::tool
