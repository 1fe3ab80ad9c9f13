// SPDX-License-Identifier: MIT
// The devices 0483:f125 on the bus, found through libusb 0.1 as the library
// finds them, and whether each can be used: the library only says "not
// found" or that a step of opening failed, not why.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmo::tool {

enum class access_t {
    usable,  // opened, interface 0 claimed and given back
    denied,  // the node may not be opened for writing: udev rules
    busy,    // another program or a kernel driver holds interface 0
    failed,  // opening or claiming failed otherwise (code)
};

struct found_device_t {
    int bus = 0;
    int device = 0;
    access_t access = access_t::failed;
    int code = 0;                       // libusb's result where access is failed
    std::string node;                   // "001/007": as VELMO_USB_DEVICE names it
    std::string port;                   // "1-3.2"; empty where the platform names none
    std::optional<std::string> serial;  // where it has one that could be read
    bool selected = false;              // the one the library opens under the selection
};

// Whether --device or VELMO_USB_DEVICE names a device.
bool selection_given();

// "0483:f125": the library's device as lsusb writes it.
std::string device_id_text();

// In bus order, as the library would try them (unless a selection names
// another, it opens the first). Each is opened, its serial number read and
// its interface claimed for a moment: only while no connection of this
// process is open.
std::vector<found_device_t> find_devices();

// The devices that the selection could take, in bus order, without opening
// any (unless the selection is by serial number): what `velmo wait` and
// `--all` look for. Throws failure_t (usage) for a malformed selection.
std::vector<found_device_t> present_devices();

// The one of devices marked selected; null when the selection took none.
const found_device_t* selected_device(const std::vector<found_device_t>& devices);
// "no device 0483:f125 found; ...", or that none is the one selected.
std::string no_device_text();

// "usable", "permission denied: ...": what velmo list says of a device.
std::string access_text(const found_device_t& device);
// "found at bus 1 device 4 but it cannot be opened: permission denied; ..."
std::string describe_access(const found_device_t& device);

}  // namespace velmo::tool
