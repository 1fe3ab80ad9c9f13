// SPDX-License-Identifier: MIT
// Linux names a device's port in sysfs: the directory of each device under
// /sys/bus/usb/devices is its port path, and holds its bus and device
// numbers (busnum, devnum), which libusb 0.1 names the bus and device by.
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "usb/platform.h"
#include "usb/selection.h"

namespace velmo {
namespace {

constexpr const char* sysfs_devices = "/sys/bus/usb/devices";

using sim_port_path_t = int (*)(const struct usb_device*, char*, size_t);

// The number a sysfs file of the device holds; -1 when it has none.
long number_in(const std::filesystem::path& directory, const char* file) {
    std::ifstream stream(directory / file);
    long number = 0;
    if (!(stream >> number)) {
        return -1;
    }
    return number;
}

}  // namespace

std::string port_path_in(const std::filesystem::path& devices, long bus, long device) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(devices, error), end; !error && entry != end;
         entry.increment(error)) {
        std::string name = entry->path().filename().string();
        // Interfaces ("1-3.2:1.0") are no devices.
        if (name.find(':') == std::string::npos && number_in(entry->path(), "busnum") == bus &&
            number_in(entry->path(), "devnum") == device) {
            return name;
        }
    }
    return {};
}

std::string port_path_of(const struct usb_device* dev) {
    // The stand-in for libusb 0.1 answers for its own devices, which sysfs
    // does not know.
    if (const auto sim = reinterpret_cast<sim_port_path_t>(dlsym(RTLD_DEFAULT, "velmo_sim_port_path"))) {
        char text[64] = {};
        return sim(dev, text, sizeof text) > 0 ? std::string(text) : std::string();
    }
    if (dev == nullptr || dev->bus == nullptr) {
        return {};
    }
    const long device = dev->devnum != 0 ? dev->devnum : std::strtol(dev->filename, nullptr, 10);
    return port_path_in(sysfs_devices, std::strtol(dev->bus->dirname, nullptr, 10), device);
}

}  // namespace velmo
