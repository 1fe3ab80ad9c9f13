// SPDX-License-Identifier: MIT
// The stand-in set up as the device users meet: a stranger 1d6b:0002 on the
// bus beside a storing_device_t 0483:F125 with the faults of a plan, or a
// rig of several such devices, each with a model and plan of its own. The
// tool's velmo-sim sets it up from --simulate and --simulate-faults; a
// program given the stand-in by LD_PRELOAD (as `velmo simulate` runs it)
// finds it set up from the environment at load, VELMO_SIM_FAULTS holding
// the fault list (none when unset) and VELMO_SIM_DEVICES how many devices
// (one when unset).
//
// The Kth device (from 1) is device K + 1 on bus 001, the stranger being
// device 001, on port 1-K, with the serial number "VELMO-SIM-000K".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/model/fault_list.h"
#include "sim/model/storing_device.h"

namespace sim {

// The variable that the stand-in reads when it is loaded.
inline constexpr const char* fault_list_variable = "VELMO_SIM_FAULTS";

inline constexpr const char* device_count_variable = "VELMO_SIM_DEVICES";
inline constexpr size_t most_devices = 32;

// Replaces the configuration (as configure does) with the device users meet.
void simulate(const fault_plan_t& plan);
// The same with one device for each plan, in list order.
void simulate(const std::vector<fault_plan_t>& plans);
// What the device of the last simulate() acknowledged; empty before one.
rebuilt_t simulated_rebuilt();
// That device itself; null before a simulate().
std::shared_ptr<storing_device_t> simulated_device();

}  // namespace sim
