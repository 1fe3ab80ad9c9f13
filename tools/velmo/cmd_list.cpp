// SPDX-License-Identifier: MIT
// velmo list: the matching devices on the bus and whether each can be used.
// Its exit code is that of the device the library would open (the first):
// 0 only when a connection can be had.
#include <cstdio>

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

report_object_t device_report(const found_device_t& device) {
    return {
        {"bus", device.bus},
        {"device", device.device},
        {"id", device_id_text()},
        {"usable", device.access == access_t::usable},
        {"access", access_name(device.access)},
        {"reason",
         device.access == access_t::usable ? report_value_t(nullptr) : report_value_t(access_text(device))},
        {"code", device.access == access_t::failed ? report_value_t(device.code) : report_value_t(nullptr)}};
}

}  // namespace

int run_list(const options_t& options) {
    const std::vector<found_device_t> devices = find_devices();
    std::vector<report_object_t> found;
    for (const found_device_t& device : devices) {
        found.push_back(device_report(device));
        if (!options.json) {
            std::printf("bus %03d device %03d  %s  %s\n", device.bus, device.device, device_id_text().c_str(),
                        access_text(device).c_str());
        }
    }
    report_set("devices", found);
    if (devices.empty()) {
        throw failure_t{exit_no_device, "no device " + device_id_text() + " found; is it plugged in?"};
    }
    const exit_code_t code = exit_code_of(devices.front());
    if (code != exit_ok) {
        const found_device_t& first = devices.front();
        throw failure_t{code, "the device the library opens (bus " + std::to_string(first.bus) + " device " +
                                  std::to_string(first.device) + ") is not usable: " + access_text(first)};
    }
    return exit_ok;
}

}  // namespace velmo::tool
