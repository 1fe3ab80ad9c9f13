// SPDX-License-Identifier: MIT
// The devices 0483:f125 on the bus, found through libusb 0.1 as the library
// finds them, and whether each can be used: the library only says "not
// found" or that a step of opening failed, not why.
#pragma once

#include <cstdint>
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
    int code = 0;  // libusb's result where access is failed
};

// "0483:f125": the library's device as lsusb writes it.
std::string device_id_text();

// In bus order, as the library would try them (it opens the first). Each is
// opened and its interface claimed for a moment: only while no connection
// of this process is open.
std::vector<found_device_t> find_devices();

// "usable", "permission denied: ...": what velmo list says of a device.
std::string access_text(const found_device_t& device);
// "found at bus 1 device 4 but it cannot be opened: permission denied; ..."
std::string describe_access(const found_device_t& device);

}  // namespace velmo::tool
