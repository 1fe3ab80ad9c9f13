// SPDX-License-Identifier: MIT
#include "sim/usbfs/descriptors.h"

#include <cstdio>

namespace sim::usbfs {
namespace {

// Builds the descriptor bytes of the emulated device and the text record from which umockdev
// creates it. device_record() takes such bytes, prints them in hex both as the node's contents and
// as the descriptors attribute, and reads the vendor and product ids back out of them, so these
// views cannot disagree. The bytes must therefore reach at least through the product id, 12 in
// all.
constexpr uint8_t lo(int value) { return static_cast<uint8_t>(value & 0xFF); }
constexpr uint8_t hi(int value) { return static_cast<uint8_t>((value >> 8) & 0xFF); }

// Configuration, interface and two endpoints make 32 bytes; the 18 of the device descriptor are
// not part of it. Another endpoint has to be added here as well as in the interface's endpoint
// count.
constexpr int config_total_length = 9 + 9 + 7 + 7;
constexpr uint8_t vendor_class = 0xFF;
constexpr uint8_t bulk = 0x02;
constexpr size_t vendor_offset = 8;
constexpr size_t product_offset = 10;

uint16_t word_at(std::span<const uint8_t> bytes, size_t offset) {
    // USB words are stored low byte first: 0x34 followed by 0x12 gives 0x1234.
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

std::string printed(const char* format, int value) {
    char text[16];
    // The format must take exactly one int; text beyond 15 characters is cut off.
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// umockdev rejects lower-case hex in a node's contents.
std::string upper_hex(std::span<const uint8_t> bytes) {
    std::string text;
    for (const uint8_t byte : bytes) {
        text += printed("%02X", byte);
    }
    return text;
}

}  // namespace

std::vector<uint8_t> node_contents(uint16_t vendor, uint16_t product) {
    return {// device: USB 2.0, class per interface, 64-byte EP0, one configuration
            18, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, max_packet_size, lo(vendor), hi(vendor), lo(product),
            hi(product), 0x00, 0x01, 0, 0, 0, 1,
            // configuration 1: one interface, bus powered, 100 mA
            9, 0x02, lo(config_total_length), hi(config_total_length), 1, 1, 0, 0x80, 50,
            // interface 0: two endpoints
            9, 0x04, 0, 0, 2, vendor_class, 0x00, 0x00, 0,
            // bulk OUT 0x03 and bulk IN 0x81
            7, 0x05, 0x03, bulk, lo(max_packet_size), hi(max_packet_size), 0, 7, 0x05, 0x81, bulk,
            lo(max_packet_size), hi(max_packet_size), 0};
}

std::string node_path(int bus, int device) {
    return "/dev/bus/usb/" + printed("%03d", bus) + "/" + printed("%03d", device);
}

std::string sysfs_path(int bus, int device) {
    const std::string b = std::to_string(bus);
    // The device number also serves as the port: device 2 on bus 1 ends in usb1/1-2.
    return "/sys/devices/pci0000:00/0000:00:14.0/usb" + b + "/" + b + "-" + std::to_string(device);
}

std::string device_record(int bus, int device, std::span<const uint8_t> contents) {
    const std::string hex = upper_hex(contents);
    const std::string node = node_path(bus, device);
    const std::string b = std::to_string(bus);
    const std::string d = std::to_string(device);
    // P: wants the path without "/sys" and N: the name without "/dev/", hence the 4 and 5
    // characters cut. The minor number gives each bus 128 places and counts both numbers from 1:
    // bus 2, device 3 becomes 128 + 2, so 189:130.
    return "P: " + sysfs_path(bus, device).substr(4) + "\n" + "N: " + node.substr(5) + "=" + hex + "\n" +
           "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=" + node + "\n" +
           "E: BUSNUM=" + printed("%03d", bus) + "\nE: DEVNUM=" + printed("%03d", device) + "\n" +
           "A: idVendor=" + printed("%04x", word_at(contents, vendor_offset)) + "\n" +
           "A: idProduct=" + printed("%04x", word_at(contents, product_offset)) + "\n" + "A: busnum=" + b +
           "\nA: devnum=" + d + "\n" + "A: dev=189:" + std::to_string((bus - 1) * 128 + device - 1) + "\n" +
           "H: descriptors=" + hex + "\n";
}

}  // namespace sim::usbfs
