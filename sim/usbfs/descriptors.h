// SPDX-License-Identifier: MIT
// What the kernel shows of the emulated device: the bytes read from its
// usbfs node and the udev record that makes umockdev create that node.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sim::usbfs {

// Largest packet of every endpoint.
inline constexpr int max_packet_size = 64;

// Device descriptor followed by configuration 1 with its interface and both
// bulk endpoint descriptors (0x03 OUT, 0x81 IN), as a read of the node
// yields them.
std::vector<uint8_t> node_contents(uint16_t vendor, uint16_t product);

// "/dev/bus/usb/BBB/DDD".
std::string node_path(int bus, int device);

// Where the device lies in sysfs.
std::string sysfs_path(int bus, int device);

// The umockdev record of a device on bus/device whose node holds contents.
std::string device_record(int bus, int device, std::span<const uint8_t> contents);

}  // namespace sim::usbfs
