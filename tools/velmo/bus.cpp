// SPDX-License-Identifier: MIT
#include "bus.h"

#include <usb.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "connection.h"
#include "exit_codes.h"
#include "usb/device.h"
#include "usb/selection.h"

namespace velmo::tool {
namespace {

// Finds the matching devices on the USB bus through libusb 0.1, tests whether they can be used,
// marks the one the selection picks and words the result for people. find_devices and
// present_devices take the same path: selection() parses the environment variable, search() lists
// the matches and mark_selected() sets the flag. selected_device and the access texts work from
// the records made that way. No state is kept here between calls: the variable is read and the bus
// searched anew, so two calls can differ once a device is plugged in.
constexpr uint16_t vendor_id = device_vendor_id;
constexpr uint16_t product_id = device_product_id;
constexpr int interface_number = device_interface;

// Unset and empty both come back as an empty string, so callers can compare and append without a
// null check.
const char* selection_text() {
    const char* value = std::getenv(device_selection_variable);
    return value == nullptr ? "" : value;
}

selection_t selection() {
    const std::optional<selection_t> parsed = parse_selection(selection_text());
    if (!parsed) {
        throw failure_t{exit_usage, std::string("the device selection '") + selection_text() +
                                        "' is none of BUS/DEVICE (001/007), a port path (1-3.2) or "
                                        "serial=TEXT"};
    }
    return *parsed;
}

found_device_t located(struct usb_bus* bus, struct usb_device* dev) {
    found_device_t found;
    found.bus = std::atoi(bus->dirname);
    // Where libusb gave no device number the file name stands in: "007" is read as decimal 7. node
    // keeps both names with their leading zeros.
    found.device = dev->devnum != 0 ? dev->devnum : std::atoi(dev->filename);
    found.node = std::string(bus->dirname) + "/" + dev->filename;
    found.port = port_path_of(dev);
    return found;
}

// Needs an open handle, since the string is requested from the device. Index 0 means that the
// device has no serial string, so no request is made for it.
std::optional<std::string> serial_of(struct usb_device* dev, usb_dev_handle* handle) {
    char text[256] = {};
    if (dev->descriptor.iSerialNumber == 0 ||
        usb_get_string_simple(handle, dev->descriptor.iSerialNumber, text, sizeof text) < 0) {
        return std::nullopt;
    }
    return std::string(text);
}

void probe(struct usb_device* dev, found_device_t& found) {
    usb_dev_handle* handle = usb_open(dev);
    // usb_open returns no error number, so -EACCES is entered here to go with denied.
    if (handle == nullptr) {
        found.code = -EACCES;
        found.access = access_t::denied;
        return;
    }
    // Read before the claim, so a device that turns out to be busy can still be matched by its
    // serial number.
    found.serial = serial_of(dev, handle);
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
    // A code that none of the branches names leaves access at its initial failed; access_text then
    // words this number.
    found.code = claimed;
    usb_close(handle);
}

// Every matching device after a fresh search; each opened when opened is set.
std::vector<found_device_t> search(bool opened) {
    // The order matters: usb_find_devices looks on the busses that usb_find_busses has listed.
    usb_init();
    usb_find_busses();
    usb_find_devices();
    std::vector<found_device_t> devices;
    for (struct usb_bus* bus = usb_get_busses(); bus != nullptr; bus = bus->next) {
        for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
            if (dev->descriptor.idVendor == vendor_id && dev->descriptor.idProduct == product_id) {
                devices.push_back(located(bus, dev));
                if (opened) {
                    // back() is the entry just pushed. Without a probe an entry keeps access
                    // failed, code 0 and no serial, so its access then tells nothing about the
                    // device.
                    probe(dev, devices.back());
                }
            }
        }
    }
    return devices;
}

// Marks the device the library takes, as it chooses it.
void mark_selected(std::vector<found_device_t>& devices, const selection_t& chosen) {
    std::vector<described_device_t> described;
    for (const found_device_t& device : devices) {
        // located() joined the two names with a slash: "001/007" splits into "001" and "007".
        const size_t slash = device.node.find('/');
        described.push_back({device.node.substr(0, slash), device.node.substr(slash + 1), device.port});
    }
    // described has the order of devices, so the index asked for a serial number and the index
    // chosen both fit devices. Without an index every entry stays unmarked.
    const std::optional<size_t> index =
        choose_device(chosen, described, [&devices](size_t i) { return devices[i].serial; });
    if (index) {
        devices[*index].selected = true;
    }
}

}  // namespace

// Tests for text only: a malformed selection counts as given.
bool selection_given() { return *selection_text() != '\0'; }

std::string device_id_text() {
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", vendor_id, product_id);
    return text;
}

std::vector<found_device_t> find_devices() {
    // Parsed first, so a malformed selection throws before the bus is searched.
    const selection_t chosen = selection();
    std::vector<found_device_t> devices = search(true);
    mark_selected(devices, chosen);
    return devices;
}

std::vector<found_device_t> present_devices() {
    const selection_t chosen = selection();
    // A serial number can be read only from an opened device; the other kinds of selection leave
    // the devices unopened.
    std::vector<found_device_t> devices = search(chosen.kind == selection_t::kind_t::serial);
    mark_selected(devices, chosen);
    // With kind first every match stays in the list; otherwise it shrinks to the marked entry or
    // to nothing.
    if (chosen.kind != selection_t::kind_t::first) {
        std::erase_if(devices, [](const found_device_t& device) { return !device.selected; });
    }
    return devices;
}

// The result points into devices, so it holds only while that vector lives unchanged; do not pass
// a temporary.
const found_device_t* selected_device(const std::vector<found_device_t>& devices) {
    for (const found_device_t& device : devices) {
        if (device.selected) {
            return &device;
        }
    }
    return nullptr;
}

std::string no_device_text() {
    // Takes the raw text rather than selection(), so a malformed value is quoted here instead of
    // thrown.
    const std::string value = selection_text();
    if (value.empty()) {
        return "no device " + device_id_text() + " found; is it plugged in?";
    }
    return "no device " + device_id_text() + " is '" + value + "' (--device or " + device_selection_variable +
           ")";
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
    // For failed, access_text starts with "cannot be opened", which completes this sentence; the
    // denied text lacks those words, so its case adds them.
    return where + " but it " + access_text(device);
}

}  // namespace velmo::tool
