// SPDX-License-Identifier: MIT
// A program that is given the stand-in by LD_PRELOAD finds the device set up
// before its main runs, with the faults of VELMO_SIM_FAULTS. Tests that link
// the stand-in start from it too, and reset() gives them a plain device.
#include <cstdio>
#include <cstdlib>

#include "sim/libusb01/simulation.h"

namespace {

// A fault list that cannot be read ends the program at once: running it
// without the faults asked for would pass off a run without them as one
// with them.
const bool set_up = [] {
    const char* list = std::getenv(sim::fault_list_variable);
    try {
        sim::simulate(sim::parse_fault_list(list == nullptr ? "" : list));
    } catch (const sim::bad_fault_list_t& error) {
        std::fprintf(stderr, "simulated device: %s: %s\n", sim::fault_list_variable, error.what());
        std::_Exit(64);
    }
    return true;
}();

}  // namespace
