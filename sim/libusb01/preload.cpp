// SPDX-License-Identifier: MIT
// A program that is given the stand-in by LD_PRELOAD finds the device set up
// before its main runs, with the faults of VELMO_SIM_FAULTS, or the rig of
// VELMO_SIM_DEVICES devices. Tests that link the stand-in start from it too,
// and reset() gives them a plain device.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "sim/libusb01/simulation.h"

namespace {

// Unset or empty: one device.
size_t device_count(const char* text) {
    const std::string_view count = text == nullptr ? std::string_view{} : std::string_view(text);
    if (count.empty()) {
        return 1;
    }
    size_t devices = 0;
    const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), devices);
    if (error != std::errc{} || end != count.data() + count.size() || devices < 1 ||
        devices > sim::most_devices) {
        std::fprintf(stderr, "simulated device: %s: '%.*s' is not a number of devices from 1 to %zu\n",
                     sim::device_count_variable, static_cast<int>(count.size()), count.data(),
                     sim::most_devices);
        std::_Exit(64);
    }
    return devices;
}

// A fault list or count that cannot be read ends the program at once:
// running it without the faults asked for would pass off a run without them
// as one with them.
const bool set_up = [] {
    const char* list = std::getenv(sim::fault_list_variable);
    const size_t devices = device_count(std::getenv(sim::device_count_variable));
    try {
        sim::simulate(sim::parse_fault_lists(list == nullptr ? "" : list, devices));
    } catch (const sim::bad_fault_list_t& error) {
        std::fprintf(stderr, "simulated device: %s: %s\n", sim::fault_list_variable, error.what());
        std::_Exit(64);
    }
    return true;
}();

}  // namespace
