// SPDX-License-Identifier: MIT
// Which of several matching devices a process opens. Unset or empty,
// VELMO_USB_DEVICE leaves the rule of one device: the first match, in
// bus-list then device-list order, and no other is tried. Set, it names one
// device by where it is or what it is:
//   BUS/DEVICE      the names libusb 0.1 gives the bus and the device
//                   ("001/007", also "/dev/bus/usb/001/007"; on Windows
//                   libusb0.dll's, e.g. "bus-0/\\.\libusb0-0001--0x0483-0xf125")
//   PORT PATH       the kernel's name of the port ("1-3.2"), which stays
//                   the same across replugs into the same port (Linux)
//   serial=TEXT     the device's serial number string
// A value in none of these forms matches no device: a typing error must not
// open some other device.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct usb_device;

namespace velmo {

struct libusb01_functions_t;

inline constexpr const char* device_selection_variable = "VELMO_USB_DEVICE";

struct selection_t {
    enum class kind_t { first, node, port, serial };
    kind_t kind = kind_t::first;
    std::string bus;     // node
    std::string device;  // node
    std::string text;    // the port path or the serial number
};

// The selection that value names; empty for a malformed one. Null or ""
// selects the first match.
std::optional<selection_t> parse_selection(const char* value);

// A matching device as a selection sees it without opening it.
struct described_device_t {
    std::string bus;     // the bus's name, e.g. "001"
    std::string device;  // the device's name on it, e.g. "007"
    std::string port;    // e.g. "1-3.2"; empty where the platform gives none
};

// The serial number of the indexth device; empty where it has none or it
// cannot be read. Asked only of a selection by serial number, in list order,
// until one matches.
using serial_reader_t = std::function<std::optional<std::string>(size_t index)>;

// The index, in devices, of the device that selection takes; empty for none.
std::optional<size_t> choose_device(const selection_t& selection,
                                    const std::vector<described_device_t>& devices,
                                    const serial_reader_t& serial_of);

// The bus's matching devices (vendor and product id), in list order, after
// the search that the caller made (usb_find_busses, usb_find_devices); with
// their port paths when with_ports is set.
struct bus_device_t {
    struct usb_device* dev = nullptr;
    described_device_t description;
};
std::vector<bus_device_t> matching_devices(const libusb01_functions_t& usb, bool with_ports);

// Opens dev for its serial number string and closes it again.
std::optional<std::string> read_serial(const libusb01_functions_t& usb, struct usb_device* dev);

// The device that VELMO_USB_DEVICE selects after the caller's search; null
// when none does or the value is malformed.
struct usb_device* find_selected_device(const libusb01_functions_t& usb);

// The kernel's port path of dev ("1-3.2"); empty where there is none.
// Linux reads sysfs; the simulated device, which has no sysfs of its own,
// gives it through velmo_sim_port_path when it stands in for libusb 0.1.
std::string port_path_of(const struct usb_device* dev);
#if !defined(_WIN32)
// The name of the directory under devices (sysfs's /sys/bus/usb/devices)
// whose busnum and devnum are bus and device; empty when there is none.
std::string port_path_in(const std::filesystem::path& devices, long bus, long device);
#endif

}  // namespace velmo
