// SPDX-License-Identifier: MIT
// The stand-in set up as the device users meet: a stranger 1d6b:0002 on the
// bus beside a storing_device_t 0483:F125 with the faults of a plan. The
// tool's velmo-sim sets it up from --simulate-faults; a program given the
// stand-in by LD_PRELOAD (as `velmo simulate` runs it) finds it set up from
// the environment at load, VELMO_SIM_FAULTS holding the fault list (none
// when unset).
#pragma once

#include <memory>

#include "sim/model/fault_list.h"
#include "sim/model/storing_device.h"

namespace sim {

// The variable that the stand-in reads when it is loaded.
inline constexpr const char* fault_list_variable = "VELMO_SIM_FAULTS";

// Replaces the configuration (as configure does) with the device users meet.
void simulate(const fault_plan_t& plan);
// What the device of the last simulate() acknowledged; empty before one.
rebuilt_t simulated_rebuilt();
// That device itself; null before a simulate().
std::shared_ptr<storing_device_t> simulated_device();

}  // namespace sim
