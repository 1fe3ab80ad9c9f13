// SPDX-License-Identifier: MIT
// Linux names a device's port in sysfs: the directory of each device under
// /sys/bus/usb/devices is its port path, and holds its bus and device
// numbers (busnum, devnum), which libusb 0.1 names the bus and device by.
#include <dirent.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "usb/platform.h"
#include "usb/selection.h"

namespace velmo {
namespace {

constexpr const char* sysfs_devices = "/sys/bus/usb/devices";

using sim_port_path_t = int (*)(const struct usb_device*, char*, size_t);

// The number a sysfs file of the device holds; -1 when it has none.
long number_in(const std::string& directory, const char* file) {
    const std::unique_ptr<FILE, int (*)(FILE*)> stream(std::fopen((directory + "/" + file).c_str(), "re"),
                                                       &std::fclose);
    long number = -1;
    if (stream == nullptr || std::fscanf(stream.get(), "%ld", &number) != 1) {
        return -1;
    }
    return number;
}

std::string from_sysfs(long bus, long device) {
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir(sysfs_devices), &closedir);
    if (directory == nullptr) {
        return {};
    }
    while (const dirent* entry = readdir(directory.get())) {
        const std::string name = entry->d_name;
        // Interfaces ("1-3.2:1.0") and the dot entries are no devices.
        if (name.empty() || name[0] == '.' || name.find(':') != std::string::npos) {
            continue;
        }
        const std::string path = std::string(sysfs_devices) + "/" + name;
        if (number_in(path, "busnum") == bus && number_in(path, "devnum") == device) {
            return name;
        }
    }
    return {};
}

}  // namespace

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
    return from_sysfs(std::strtol(dev->bus->dirname, nullptr, 10), device);
}

}  // namespace velmo
