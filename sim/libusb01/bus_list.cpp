// SPDX-License-Identifier: MIT
// The libusb 0.1 functions that find and open devices: the bus and device
// lists the host walks are built from the configuration at each search.
#include "libusb01_abi.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "sim/libusb01/state.h"

namespace {

using sim::detail::record_locked;
using sim::detail::state;
using sim::detail::state_t;

constexpr uint8_t descriptor_size = 18;
constexpr uint8_t device_descriptor_type = 1;
// The string descriptor that holds a device's serial number.
constexpr uint8_t serial_string_index = 3;
constexpr int err_bad_handle = -9;  // EBADF: the handle was closed
constexpr int err_pipe = -32;       // EPIPE: the device stalls a request for a string it lacks

// libusb's lists are doubly linked; ours lie in vectors that are not
// resized while the host may hold pointers into them.
template <class Node>
void link(std::vector<Node>& nodes) {
    // Call this only once the vector has its final size: growing it could move the nodes and leave
    // these pointers dangling. A single node gets null on both sides, and an empty vector is left
    // as it is.
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i].prev = i == 0 ? nullptr : &nodes[i - 1];
        nodes[i].next = i + 1 == nodes.size() ? nullptr : &nodes[i + 1];
    }
}

struct usb_device make_device(const sim::device_config_t& config, usb_bus& bus, size_t index) {
    struct usb_device dev {};
    std::snprintf(dev.filename, sizeof dev.filename, "%03zu", index + 1);
    dev.bus = &bus;
    dev.descriptor.bLength = descriptor_size;
    dev.descriptor.bDescriptorType = device_descriptor_type;
    dev.descriptor.idVendor = config.vendor;
    dev.descriptor.idProduct = config.product;
    dev.descriptor.bNumConfigurations = 1;
    dev.descriptor.iSerialNumber = config.serial.empty() ? 0 : serial_string_index;
    dev.devnum = static_cast<uint8_t>(index + 1);
    return dev;
}

// Rebuilds one bus's device list and the entries behind it, keeping both in the same order so that
// an index into one fits the other. The caller holds s.mutex.
void fill_bus(state_t& s, size_t bus_index) {
    auto& entries = s.found[bus_index];
    entries.clear();
    // configure may have replaced the configuration since usb_find_busses ran. If three busses
    // were found and one is configured now, the second and third get empty lists here; a bus added
    // since stays unseen until the next usb_find_busses.
    if (bus_index < s.configured.size()) {
        entries = s.configured[bus_index];
    }
    auto& devices = s.devices[bus_index];
    devices.clear();
    for (size_t i = 0; i < entries.size(); ++i) {
        devices.push_back(make_device(entries[i].config, s.busses[bus_index], i));
    }
    // Linking waits until the last push_back, which may still move the devices.
    link(devices);
    s.busses[bus_index].devices = devices.empty() ? nullptr : devices.data();
}

// The position of dev in the lists the host found, if it is one of them.
std::optional<std::pair<size_t, size_t>> locate(const state_t& s, const struct usb_device* dev) {
    // Only addresses are compared and dev is not read through, so a null pointer simply matches no
    // list.
    for (size_t b = 0; b < s.devices.size(); ++b) {
        const auto& devices = s.devices[b];
        if (!devices.empty() && dev >= devices.data() && dev < devices.data() + devices.size()) {
            return std::pair{b, static_cast<size_t>(dev - devices.data())};
        }
    }
    return std::nullopt;
}

// The caller holds s.mutex. The entry is copied into the handle, so later searches and
// configurations do not change what it works on, and the unique_ptr keeps its address fixed as the
// deque grows.
usb_dev_handle* new_handle(state_t& s, const sim::detail::device_entry_t& entry) {
    auto& handle = s.handles.emplace_back(std::make_unique<usb_dev_handle>());
    handle->number = s.next_handle++;
    handle->device = entry;
    return handle.get();
}

}  // namespace

extern "C" {

void usb_init(void) { sim::detail::record({"usb_init", {}, {}, 0}); }

int usb_find_busses(void) {
    state_t& s = state();
    std::lock_guard lock(s.mutex);
    // Assigning discards the lists of the previous search, so bus and device pointers the host
    // kept from it are no longer valid. Device lists stay empty until usb_find_devices fills them.
    s.busses.assign(s.configured.size(), usb_bus{});
    s.devices.assign(s.busses.size(), {});
    s.found.assign(s.busses.size(), {});
    for (size_t i = 0; i < s.busses.size(); ++i) {
        std::snprintf(s.busses[i].dirname, sizeof s.busses[i].dirname, "%03zu", i + 1);
        s.busses[i].location = static_cast<uint32_t>(i + 1);
    }
    link(s.busses);
    const int count = static_cast<int>(s.busses.size());
    record_locked(s, {"usb_find_busses", {}, {}, count});
    return count;
}

// Returns the total over the busses found, so two busses with one and two devices give 3. Before
// any usb_find_busses there are no busses to fill and the result is 0.
int usb_find_devices(void) {
    state_t& s = state();
    std::lock_guard lock(s.mutex);
    int count = 0;
    for (size_t b = 0; b < s.busses.size(); ++b) {
        fill_bus(s, b);
        count += static_cast<int>(s.devices[b].size());
    }
    record_locked(s, {"usb_find_devices", {}, {}, count});
    return count;
}

struct usb_bus* usb_get_busses(void) {
    state_t& s = state();
    std::lock_guard lock(s.mutex);
    record_locked(s, {"usb_get_busses", {}, {}, static_cast<int>(s.busses.size())});
    return s.busses.empty() ? nullptr : s.busses.data();
}

usb_dev_handle* usb_open(struct usb_device* dev) {
    state_t& s = state();
    std::lock_guard lock(s.mutex);
    const auto where = locate(s, dev);
    if (!where) {
        record_locked(s, {"usb_open", {-1, -1}, {}, 0});
        return nullptr;
    }
    const auto [bus, index] = *where;
    const sim::detail::device_entry_t& entry = s.found[bus][index];
    // A refused open takes no handle number: if the first open fails and the second succeeds, the
    // second gets number 1.
    usb_dev_handle* handle = entry.config.open_fails ? nullptr : new_handle(s, entry);
    record_locked(
        s, {"usb_open", {static_cast<int>(bus), static_cast<int>(index)}, {}, handle ? handle->number : 0});
    return handle;
}

// As libusb 0.1 gives a string: in single bytes, cut to buflen - 1 and
// ended by a zero.
int usb_get_string_simple(usb_dev_handle* dev, int index, char* buf, size_t buflen) {
    int result = err_bad_handle;
    if (dev != nullptr && dev->open.load()) {
        const std::string& serial = dev->device.config.serial;
        result = err_pipe;
        if (index == serial_string_index && !serial.empty() && buflen > 0) {
            const size_t length = std::min(serial.size(), buflen - 1);
            serial.copy(buf, length);
            buf[length] = '\0';
            result = static_cast<int>(length);
        }
    }
    sim::detail::record({"usb_get_string_simple", {dev == nullptr ? 0 : dev->number, index}, {}, result});
    return result;
}

// Not libusb 0.1's: the library asks for it, where it is found, in place of
// sysfs, which knows nothing of these devices. The length written, 0 for a
// device that the host did not find here or that has no port path.
int velmo_sim_port_path(const struct usb_device* dev, char* text, size_t room) {
    state_t& s = state();
    std::lock_guard lock(s.mutex);
    const auto where = locate(s, dev);
    if (!where || room == 0) {
        return 0;
    }
    const std::string& path = s.found[where->first][where->second].config.port_path;
    const size_t length = std::min(path.size(), room - 1);
    path.copy(text, length);
    text[length] = '\0';
    return static_cast<int>(length);
}

}  // extern "C"
