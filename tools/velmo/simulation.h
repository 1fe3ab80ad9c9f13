// SPDX-License-Identifier: MIT
// The simulated device, which a user reaches with --simulate and no setup.
//
// The tool comes as two programs from the same sources. In `velmo` the
// library reaches the bus through Debian's libusb 0.1. `velmo-sim` is linked
// with the simulated device's stand-in for libusb 0.1 instead, as the
// library's own tests are, so the same library runs against a device model. `velmo` hands a
// command line that asks for the simulation to `velmo-sim` by exec, so a
// user sets no variable and preloads nothing, from the build tree and from
// the installed package alike.
#pragma once

#include <string>

#include "bytes.h"

namespace velmo::tool {

// In velmo: runs the whole command line in velmo-sim and does not return
// (throws failure_t when velmo-sim cannot be run). In velmo-sim: sets the
// simulated device up with faults (throws failure_t, usage, on a bad fault list).
void enter_simulation(char** argv, const std::string& faults);

// In velmo-sim: checks the fault list (throws failure_t, usage) and returns
// the path of the stand-in for libusb 0.1 that a host program is given by
// LD_PRELOAD; it reads the fault list from simulated_fault_variable.
std::string simulated_preload(const std::string& faults);
inline constexpr const char* simulated_fault_variable = "VELMO_SIM_FAULTS";
// How many devices the simulation presents (--simulate=N, `velmo simulate
// --devices N`): velmo-sim, its --all processes and a preloaded program all
// read it; one when unset.
inline constexpr const char* simulated_devices_variable = "VELMO_SIM_DEVICES";

// True in velmo-sim, whose device is the simulated one.
bool in_simulation();

// The trains the simulated device acknowledged, rebuilt from their blocks as
// a device would store them: the last image and the last firmware.
struct rebuilt_t {
    bytes_t image;
    bytes_t firmware;
};
rebuilt_t simulated_rebuilt();

// The text of --help for --simulate-faults.
extern const char* const fault_list_help;

}  // namespace velmo::tool
