// SPDX-License-Identifier: MIT
// velmo simulate on Windows: a host program reaches the simulated device by
// finding the stand-in libusb0.dll beside it (bin\simulation holds one), not
// by a preload, which Windows has no counterpart of; the subcommand says so.
#include "commands.h"
#include "exit_codes.h"

namespace velmo::tool {

void run_simulate(const options_t&, const simulate_options_t&) {
    throw failure_t{exit_usage,
                    "velmo simulate runs a program with the simulated device preloaded, which only Linux "
                    "can; on Windows copy velmo_usb.dll and the files of bin\\simulation (its libusb0.dll "
                    "and C++ runtime) beside the program instead"};
}

}  // namespace velmo::tool
