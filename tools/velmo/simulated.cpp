// SPDX-License-Identifier: MIT
// The simulation as velmo-sim carries it: the stand-in for libusb 0.1 is
// linked ahead of the library and set up as the device users meet
// (sim/libusb01/simulation.h), with the faults that --simulate-faults asks for.
#if !defined(_WIN32)
#include <dlfcn.h>
#endif
#include <usb.h>

#include <cstdlib>
#include <vector>

#include "exit_codes.h"
#include "sim/libusb01/simulation.h"
#include "simulation.h"

namespace velmo::tool {
namespace {

size_t simulated_devices() {
    const char* count = std::getenv(simulated_devices_variable);
    if (count == nullptr || *count == '\0') {
        return 1;
    }
    const unsigned long devices = std::strtoul(count, nullptr, 10);
    if (devices < 1 || devices > sim::most_devices) {
        throw failure_t{exit_usage, std::string(simulated_devices_variable) + ": '" + count +
                                        "' is not a number of devices from 1 to " +
                                        std::to_string(sim::most_devices)};
    }
    return devices;
}

std::vector<sim::fault_plan_t> parse_faults(const std::string& faults, const char* option) {
    try {
        return sim::parse_fault_lists(faults, simulated_devices());
    } catch (const sim::bad_fault_list_t& error) {
        throw failure_t{exit_usage, std::string(option) + ": " + error.what()};
    }
}

}  // namespace

void enter_simulation(char**, const std::string& faults) {
    sim::simulate(parse_faults(faults, "--simulate-faults"));
}

static_assert(std::string_view(simulated_fault_variable) == sim::fault_list_variable);
static_assert(std::string_view(simulated_devices_variable) == sim::device_count_variable);

std::string simulated_preload(const std::string& faults) {
    parse_faults(faults, "--faults");
#if defined(_WIN32)
    throw failure_t{exit_usage, "a preload is Linux only"};
#else
    // The stand-in this program runs on, wherever it was loaded from: the
    // build tree or libexec.
    Dl_info where{};
    if (dladdr(reinterpret_cast<void*>(&usb_init), &where) == 0 || where.dli_fname == nullptr) {
        throw failure_t{exit_internal, "cannot tell where the simulated device's libusb 0.1 lies"};
    }
    return where.dli_fname;
#endif
}

bool in_simulation() { return true; }

rebuilt_t simulated_rebuilt() {
    sim::rebuilt_t rebuilt = sim::simulated_rebuilt();
    return {std::move(rebuilt.image), std::move(rebuilt.firmware)};
}

}  // namespace velmo::tool
