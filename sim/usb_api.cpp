// The libusb 0.1 functions the library uses, served by the device models.
// Bulk transfers block here, in real time, on top of the model's
// non-blocking endpoints.
#include <usb.h>

#include <cstdio>
#include <optional>
#include <utility>

#include "sim/sim_state.h"

namespace {

using sim::call_t;
using sim::transfer_result_t;
using sim::detail::state;
using sim::detail::state_t;
using steady = std::chrono::steady_clock;

constexpr int endpoint_out = 0x03;
constexpr int endpoint_in = 0x81;
constexpr int err_bad_handle = -9;   // EBADF: the handle was closed
constexpr int err_no_endpoint = -2;  // ENOENT, as usbfs refuses an unknown endpoint
constexpr uint8_t descriptor_size = 18;
constexpr uint8_t device_descriptor_type = 1;

// Stores pointers between elements of s.busses, so it must run after the vector has its final
// size; a later resize would leave them dangling.
void link_busses(state_t& s) {
    for (size_t i = 0; i < s.busses.size(); ++i) {
        usb_bus& bus = s.busses[i];
        std::snprintf(bus.dirname, sizeof bus.dirname, "%03zu", i + 1);
        bus.location = static_cast<uint32_t>(i + 1);
        bus.prev = i == 0 ? nullptr : &s.busses[i - 1];
        bus.next = i + 1 == s.busses.size() ? nullptr : &s.busses[i + 1];
    }
}

// prev and next stay null here, because the device's final address is not known until its whole
// list is built.
struct usb_device make_device(const sim::device_config_t& config, usb_bus& bus, size_t index) {
    struct usb_device dev {};
    std::snprintf(dev.filename, sizeof dev.filename, "%03zu", index + 1);
    dev.bus = &bus;
    dev.descriptor.bLength = descriptor_size;
    dev.descriptor.bDescriptorType = device_descriptor_type;
    dev.descriptor.idVendor = config.vendor;
    dev.descriptor.idProduct = config.product;
    dev.descriptor.bNumConfigurations = 1;
    dev.devnum = static_cast<uint8_t>(index + 1);
    return dev;
}

// Copies the configured entries of one bus into s.found and builds the matching usb_device list,
// so that an index means the same device in both. usb_open() later reads the copy, and thus sees
// the devices as they were when the host searched.
void fill_bus(state_t& s, size_t bus_index) {
    auto& entries = s.found[bus_index];
    // The bus list dates from usb_find_busses(); if fewer buses are configured by now, the surplus
    // ones become empty.
    entries =
        bus_index < s.configured.size() ? s.configured[bus_index] : decltype(s.configured)::value_type{};
    auto& devices = s.devices[bus_index];
    devices.clear();
    for (size_t i = 0; i < entries.size(); ++i) {
        devices.push_back(make_device(entries[i].config, s.busses[bus_index], i));
    }
    // Linked in a second pass, since push_back may move the elements while the list still grows.
    for (size_t i = 0; i < devices.size(); ++i) {
        devices[i].prev = i == 0 ? nullptr : &devices[i - 1];
        devices[i].next = i + 1 == devices.size() ? nullptr : &devices[i + 1];
    }
    s.busses[bus_index].devices = devices.empty() ? nullptr : devices.data();
}

// The position of dev in the lists the host found, if it is one of them.
std::optional<std::pair<size_t, size_t>> locate(const state_t& s, const struct usb_device* dev) {
    for (size_t b = 0; b < s.devices.size(); ++b) {
        const auto& devices = s.devices[b];
        // Compares addresses without reading through dev, so a null pointer is simply not found. A
        // dev two elements past the start of bus 0's list gives {0, 2}.
        if (!devices.empty() && dev >= devices.data() && dev < devices.data() + devices.size()) {
            return std::pair{b, static_cast<size_t>(dev - devices.data())};
        }
    }
    return std::nullopt;
}

int number_of(const usb_dev_handle* handle) { return handle == nullptr ? 0 : handle->number; }

// A call on a handle that changes nothing but its record.
int handle_call(std::string_view function, usb_dev_handle* handle, int argument, int result) {
    // A null or closed handle overrides the result the caller prepared, and the call is still
    // recorded below.
    if (handle == nullptr || !handle->open.load()) {
        result = err_bad_handle;
    }
    sim::detail::record({function, {number_of(handle), argument}, {}, result});
    return result;
}

// Tries attempt until it is done or timeout_ms has passed (0: no limit, as
// in libusb 0.1), sleeping on the device's port in between and waking early
// when next_ready says the model will have something.
template <class Attempt, class NextReady>
int wait_transfer(sim::detail::port_t& port, int timeout_ms, Attempt attempt, NextReady next_ready) {
    std::optional<steady::time_point> deadline;
    // A negative timeout sets no deadline either.
    if (timeout_ms > 0) {
        deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    }
    for (;;) {
        // Read before the attempt, so that a change arriving between a failed attempt and the wait
        // below can be told from one the attempt already saw.
        const uint64_t seen = port.generation();
        const transfer_result_t result = attempt();
        if (result.done) {
            return result.value;
        }
        // Tested after the attempt, so a transfer is tried at least once and one that becomes
        // possible right at the deadline still succeeds.
        if (deadline && steady::now() >= *deadline) {
            return sim::err_timed_out;
        }
        std::optional<steady::time_point> wake = deadline;
        const std::optional<steady::time_point> ready = next_ready();
        // Sleeps until the earlier of the two times. With a timeout of 100 ms, a chunk due in 30
        // ms wakes the loop at 30 to try again; one due in 150 ms leaves the wake at 100, where
        // the transfer times out.
        if (ready && (!wake || *ready < *wake)) {
            wake = ready;
        }
        port.wait(seen, wake);
    }
}

// For waits with no due time to ask the model for: the deadline or a change on the port has to end
// them.
constexpr auto never_ready = [] { return std::optional<steady::time_point>{}; };

int bulk_write(usb_dev_handle* handle, int ep, std::span<const uint8_t> bytes, int timeout) {
    // The handle is tested before the endpoint, so a closed handle used with an unknown endpoint
    // reports err_bad_handle.
    if (handle == nullptr || !handle->open.load()) {
        return err_bad_handle;
    }
    if (ep != endpoint_out) {
        return err_no_endpoint;
    }
    sim::device_model_t& model = *handle->device.config.model;
    return wait_transfer(
        *handle->device.port, timeout, [&] { return model.out(bytes); }, never_ready);
}

int bulk_read(usb_dev_handle* handle, int ep, std::span<uint8_t> buffer, int timeout) {
    if (handle == nullptr || !handle->open.load()) {
        return err_bad_handle;
    }
    if (ep != endpoint_in) {
        return err_no_endpoint;
    }
    sim::device_model_t& model = *handle->device.config.model;
    // A read with a timeout below the floor never calls take_in, so what the model holds stays
    // there for a later read. With a floor of 10, a timeout of 5 comes here; 10 does not, nor does
    // 0, which means no limit.
    if (timeout > 0 && timeout < state().in_read_floor_ms.load()) {
        return wait_transfer(
            *handle->device.port, timeout, [] { return transfer_result_t{}; }, never_ready);
    }
    return wait_transfer(
        *handle->device.port, timeout, [&] { return model.take_in(buffer); },
        [&] { return model.next_in_ready(); });
}

// A negative size becomes an empty span instead of wrapping round to a huge length.
template <class Byte>
std::span<Byte> as_bytes_of(Byte* bytes, int size) {
    return {bytes, size > 0 ? static_cast<size_t>(size) : 0};
}

}  // namespace

extern "C" {

void usb_init(void) { sim::detail::record({"usb_init", {}, {}, 0}); }

int usb_find_busses(void) {
    state_t& s = state();
    std::lock_guard lock(s.mutex);
    // The three lists are reset together to keep their bus indices in step. This invalidates bus
    // and device pointers handed out before, and the device lists stay empty until
    // usb_find_devices() fills them.
    s.busses.assign(s.configured.size(), usb_bus{});
    s.devices.assign(s.busses.size(), {});
    s.found.assign(s.busses.size(), {});
    link_busses(s);
    const int count = static_cast<int>(s.busses.size());
    // The _locked variant, as s.mutex is already held here.
    sim::detail::record_locked(s, {"usb_find_busses", {}, {}, count});
    return count;
}

// Works on the buses of the last usb_find_busses(); without that call it finds nothing. Each list
// is rebuilt, so device pointers from an earlier search must not be used again.
int usb_find_devices(void) {
    state_t& s = state();
    std::lock_guard lock(s.mutex);
    int count = 0;
    for (size_t b = 0; b < s.busses.size(); ++b) {
        fill_bus(s, b);
        count += static_cast<int>(s.devices[b].size());
    }
    sim::detail::record_locked(s, {"usb_find_devices", {}, {}, count});
    return count;
}

struct usb_bus* usb_get_busses(void) {
    state_t& s = state();
    std::lock_guard lock(s.mutex);
    sim::detail::record_locked(s, {"usb_get_busses", {}, {}, static_cast<int>(s.busses.size())});
    return s.busses.empty() ? nullptr : s.busses.data();
}

usb_dev_handle* usb_open(struct usb_device* dev) {
    state_t& s = state();
    std::lock_guard lock(s.mutex);
    const auto where = locate(s, dev);
    if (!where) {
        // An unknown device is recorded at position -1, -1, which sets it apart from a known one
        // whose open fails.
        sim::detail::record_locked(s, {"usb_open", {-1, -1}, {}, 0});
        return nullptr;
    }
    const auto [bus, index] = *where;
    const sim::detail::device_entry_t& entry = s.found[bus][index];
    usb_dev_handle* handle = nullptr;
    if (!entry.config.open_fails) {
        // Held through a unique_ptr, so the pointer given to the caller stays good when more
        // handles are added. The handle gets its own copy of the entry and does not depend on
        // later searches.
        auto& fresh = s.handles.emplace_back(std::make_unique<usb_dev_handle>());
        fresh->number = s.next_handle++;
        fresh->device = entry;
        handle = fresh.get();
    }
    sim::detail::record_locked(
        s, {"usb_open", {static_cast<int>(bus), static_cast<int>(index)}, {}, number_of(handle)});
    return handle;
}

int usb_close(usb_dev_handle* dev) {
    // The exchange lets one close succeed even if two threads race; the other gets err_bad_handle.
    // The handle object is not freed here, so later calls can still read its open flag.
    const bool was_open = dev != nullptr && dev->open.exchange(false);
    const int result = was_open ? 0 : err_bad_handle;
    sim::detail::record({"usb_close", {number_of(dev)}, {}, result});
    return result;
}

int usb_set_configuration(usb_dev_handle* dev, int configuration) {
    // The 0 for a null handle only avoids the dereference; handle_call() replaces it with
    // err_bad_handle.
    const int result = dev == nullptr ? 0 : dev->device.config.set_configuration_result;
    return handle_call("usb_set_configuration", dev, configuration, result);
}

int usb_claim_interface(usb_dev_handle* dev, int interface) {
    const int result = dev == nullptr ? 0 : dev->device.config.claim_result;
    return handle_call("usb_claim_interface", dev, interface, result);
}

int usb_release_interface(usb_dev_handle* dev, int interface) {
    return handle_call("usb_release_interface", dev, interface, 0);
}

int usb_bulk_write(usb_dev_handle* dev, int ep, const char* bytes, int size, int timeout) {
    const auto data = as_bytes_of(reinterpret_cast<const uint8_t*>(bytes), size);
    const int result = bulk_write(dev, ep, data, timeout);
    // Recorded once the transfer has ended, with the bytes offered whatever the result. A call
    // that blocks therefore appears after those that finished in the meantime.
    sim::detail::record(
        {"usb_bulk_write", {number_of(dev), ep, size, timeout}, {data.begin(), data.end()}, result});
    return result;
}

int usb_bulk_read(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout) {
    const auto buffer = as_bytes_of(reinterpret_cast<uint8_t*>(bytes), size);
    const int result = bulk_read(dev, ep, buffer, timeout);
    // An error code is negative and leaves the record without bytes.
    const auto received = buffer.first(result > 0 ? static_cast<size_t>(result) : 0);
    sim::detail::record(
        {"usb_bulk_read", {number_of(dev), ep, size, timeout}, {received.begin(), received.end()}, result});
    return result;
}

}  // extern "C"
