// SPDX-License-Identifier: MIT
#include "usb/selection.h"

#include <algorithm>
#include <cstdlib>

#include "usb/device.h"
#include "usb/platform.h"

namespace velmo {
namespace {

// Turns the value of VELMO_USB_DEVICE into one device from libusb 0.1's lists.
// find_selected_device parses the variable, collects the devices with the right vendor and product
// id, and has choose_device pick one by list order, node names, port path or serial number.
// Parsing and choosing touch no USB device themselves; only the serial callback opens one. The
// lists are walked as they stand, so the caller must have searched for busses and devices first.
// The result points into those lists.
constexpr std::string_view serial_prefix = "serial=";
constexpr std::string_view node_prefix = "/dev/bus/usb/";
// Longest string descriptor: 126 UTF-16 characters, given as one byte each.
constexpr int serial_room = 256;

// Empty text does not count as digits, which is how is_port_path refuses "-3", "1-" and "1-3..2".
bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "1-3.2": the bus number, a dash, then port numbers joined by dots.
bool is_port_path(std::string_view text) {
    const size_t dash = text.find('-');
    if (dash == std::string_view::npos || !all_digits(text.substr(0, dash))) {
        return false;
    }
    std::string_view ports = text.substr(dash + 1);
    for (;;) {
        // At the last port dot is npos, so substr takes all that is left: "1-3.2" checks "3", then
        // "2", and ends.
        const size_t dot = ports.find('.');
        if (!all_digits(ports.substr(0, dot))) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        ports = ports.substr(dot + 1);
    }
}

std::optional<selection_t> parse_node(std::string_view text) {
    const size_t slash = text.find('/');
    // Demands exactly one slash with text on both sides: "001/007" passes, while "/007", "001/"
    // and "1/2/3" do not.
    if (slash == 0 || slash == std::string_view::npos || slash + 1 == text.size() ||
        text.find('/', slash + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    selection_t selection;
    selection.kind = selection_t::kind_t::node;
    selection.bus = text.substr(0, slash);
    selection.device = text.substr(slash + 1);
    return selection;
}

// "7" names the device that libusb 0.1 on Linux calls "007".
bool same_name(std::string_view asked, std::string_view given) {
    if (all_digits(asked) && all_digits(given)) {
        // The copies give strtoul the terminating null that a string_view does not promise.
        return std::strtoul(std::string(asked).c_str(), nullptr, 10) ==
               std::strtoul(std::string(given).c_str(), nullptr, 10);
    }
    return asked == given;
}

bool located_at(const selection_t& selection, const described_device_t& device) {
    if (selection.kind == selection_t::kind_t::node) {
        return same_name(selection.bus, device.bus) && same_name(selection.device, device.device);
    }
    // A device without a known port never matches. The text must be equal, so "01-3" does not find
    // "1-3".
    return !device.port.empty() && selection.text == device.port;
}

}  // namespace

std::optional<selection_t> parse_selection(const char* value) {
    const std::string_view text = value == nullptr ? std::string_view{} : std::string_view(value);
    if (text.empty()) {
        return selection_t{};
    }
    // Tested before the slash and port forms, so a serial number that contains '/' or looks like
    // "1-3" is still taken as a serial number.
    if (text.starts_with(serial_prefix)) {
        if (text.size() == serial_prefix.size()) {
            return std::nullopt;
        }
        selection_t selection;
        selection.kind = selection_t::kind_t::serial;
        selection.text = text.substr(serial_prefix.size());
        return selection;
    }
    // The prefix must go first, because parse_node accepts a single slash only.
    if (text.starts_with(node_prefix)) {
        return parse_node(text.substr(node_prefix.size()));
    }
    if (text.find('/') != std::string_view::npos) {
        return parse_node(text);
    }
    if (is_port_path(text)) {
        selection_t selection;
        selection.kind = selection_t::kind_t::port;
        selection.text = text;
        return selection;
    }
    // Unlike the default selection returned for empty text, this makes find_selected_device return
    // null instead of the first match.
    return std::nullopt;
}

std::optional<size_t> choose_device(const selection_t& selection,
                                    const std::vector<described_device_t>& devices,
                                    const serial_reader_t& serial_of) {
    for (size_t i = 0; i < devices.size(); ++i) {
        switch (selection.kind) {
            case selection_t::kind_t::first:
                return i;
            case selection_t::kind_t::serial:
                // An empty optional equals no string, so a device whose serial number is missing
                // or unreadable is passed over. Of two equal serial numbers, the first in list
                // order wins.
                if (serial_of(i) == selection.text) {
                    return i;
                }
                break;
            case selection_t::kind_t::node:
            case selection_t::kind_t::port:
                if (located_at(selection, devices[i])) {
                    return i;
                }
                break;
        }
    }
    return std::nullopt;
}

std::vector<bus_device_t> matching_devices(const libusb01_functions_t& usb, bool with_ports) {
    std::vector<bus_device_t> found;
    for (struct usb_bus* bus = usb.get_busses(); bus != nullptr; bus = bus->next) {
        for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
            if (dev->descriptor.idVendor == device_vendor_id &&
                dev->descriptor.idProduct == device_product_id) {
                // The names are copied into strings, but dev still belongs to libusb's list. The
                // port path is looked up only on request, since that can mean scanning sysfs for
                // each device.
                found.push_back(
                    {dev, {bus->dirname, dev->filename, with_ports ? port_path_of(dev) : std::string()}});
            }
        }
    }
    return found;
}

std::optional<std::string> read_serial(const libusb01_functions_t& usb, struct usb_device* dev) {
    if (dev->descriptor.iSerialNumber == 0) {
        return std::nullopt;
    }
    usb_dev_handle* handle = usb.open(dev);
    if (handle == nullptr) {
        return std::nullopt;
    }
    char text[serial_room] = {};
    const int length = usb.get_string_simple(handle, dev->descriptor.iSerialNumber, text, sizeof text);
    // Closed before length is checked, so a failed read does not leak the handle.
    usb.close(handle);
    if (length < 0) {
        return std::nullopt;
    }
    return std::string(text, static_cast<size_t>(std::min(length, serial_room)));
}

struct usb_device* find_selected_device(const libusb01_functions_t& usb) {
    // CreateDevice overlaps no other call of the library, and a host that
    // sets the variable while another of its threads opens a device races
    // with itself.
    const std::optional<selection_t> selection =
        parse_selection(std::getenv(device_selection_variable));  // NOLINT(concurrency-mt-unsafe)
    if (!selection) {
        return nullptr;
    }
    const std::vector<bus_device_t> found =
        matching_devices(usb, selection->kind == selection_t::kind_t::port);
    std::vector<described_device_t> described(found.size());
    // Keeps the order of found, so an index from choose_device means the same device in both
    // vectors.
    std::transform(found.begin(), found.end(), described.begin(),
                   [](const bus_device_t& device) { return device.description; });
    const std::optional<size_t> chosen =
        choose_device(*selection, described, [&](size_t i) { return read_serial(usb, found[i].dev); });
    return chosen ? found[*chosen].dev : nullptr;
}

}  // namespace velmo
