// SPDX-License-Identifier: MIT
// velmo list: the matching devices on the bus, where each is, its serial
// number, whether it can be used, and which one the library would open
// under the selection (--device or VELMO_USB_DEVICE; the first when none).
// Its exit code is that of the device the library would open: 0 only when a
// connection can be had.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "bus.h"
#include "commands.h"
#include "exit_codes.h"
#include "report.h"

namespace velmo::tool {
namespace {

const char* access_name(access_t access) {
    switch (access) {
        case access_t::usable:
            return "usable";
        case access_t::denied:
            return "denied";
        case access_t::busy:
            return "busy";
        case access_t::failed:
            break;
    }
    return "failed";
}

// As a command that opens the device would exit.
exit_code_t exit_code_of(const found_device_t& device) {
    switch (device.access) {
        case access_t::usable:
            return exit_ok;
        case access_t::denied:
            return exit_permission;
        case access_t::busy:
            return exit_no_device;
        case access_t::failed:
            break;
    }
    return exit_io;
}

report_value_t text_or_null(const std::optional<std::string>& text) {
    return text && !text->empty() ? report_value_t(*text) : report_value_t(nullptr);
}

report_object_t device_report(const found_device_t& device) {
    return {
        {"bus", device.bus},
        {"device", device.device},
        {"node", device.node},
        {"port", text_or_null(device.port)},
        {"serial", text_or_null(device.serial)},
        {"selected", device.selected},
        {"id", device_id_text()},
        {"usable", device.access == access_t::usable},
        {"access", access_name(device.access)},
        {"reason",
         device.access == access_t::usable ? report_value_t(nullptr) : report_value_t(access_text(device))},
        {"code", device.access == access_t::failed ? report_value_t(device.code) : report_value_t(nullptr)}};
}

// The rows of the table, the columns as wide as their longest entry.
void print_table(const std::vector<found_device_t>& devices) {
    size_t node = 4;
    size_t port = 4;
    size_t serial = 6;
    for (const found_device_t& device : devices) {
        node = std::max(node, device.node.size());
        port = std::max(port, std::max<size_t>(device.port.size(), 1));
        serial = std::max(serial, device.serial.value_or("-").size());
    }
    const auto row = [&](const char* mark, const std::string& a, const std::string& b, const std::string& c,
                         const std::string& d) {
        std::printf("%s %-*s  %-*s  %-*s  %s\n", mark, static_cast<int>(node), a.c_str(),
                    static_cast<int>(port), b.c_str(), static_cast<int>(serial), c.c_str(), d.c_str());
    };
    row(" ", "NODE", "PORT", "SERIAL", "ACCESS");
    for (const found_device_t& device : devices) {
        row(device.selected ? "*" : " ", device.node, device.port.empty() ? "-" : device.port,
            device.serial.value_or("-"), access_text(device));
    }
}

}  // namespace

int run_list(const options_t& options) {
    const std::vector<found_device_t> devices = find_devices();
    std::vector<report_object_t> found;
    for (const found_device_t& device : devices) {
        found.push_back(device_report(device));
    }
    report_set("devices", found);
    if (devices.empty()) {
        throw failure_t{exit_no_device, no_device_text()};
    }
    const found_device_t* selected = selected_device(devices);
    if (!options.json) {
        print_table(devices);
        const char* value = std::getenv("VELMO_USB_DEVICE");
        std::printf("* the device the library opens (%s)\n",
                    value == nullptr || *value == '\0' ? "the first: no --device or VELMO_USB_DEVICE"
                                                       : (std::string("selected as ") + value).c_str());
    }
    if (selected == nullptr) {
        throw failure_t{exit_no_device, no_device_text()};
    }
    const exit_code_t code = exit_code_of(*selected);
    if (code != exit_ok) {
        throw failure_t{code, "the device the library opens (" + selected->node +
                                  ") is not usable: " + access_text(*selected)};
    }
    return exit_ok;
}

}  // namespace velmo::tool
