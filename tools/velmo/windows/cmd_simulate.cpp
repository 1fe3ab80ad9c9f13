// velmo simulate on Windows: a host program reaches the simulated device by
// finding the stand-in libusb0.dll beside it (bin\simulation holds one), not
// by a preload, which Windows has no counterpart of; the subcommand says so.
#include <CLI/CLI.hpp>

#include "exit_codes.h"
#include "options.h"

namespace velmo::tool {

void add_simulate(CLI::App& app, options_t&, action_t& action) {
    CLI::App* command = app.add_subcommand(
        "simulate", "Linux only; on Windows put the program beside bin\\simulation's DLLs");
    command->allow_extras();
    command->callback([&action] {
        action = []() -> int {
            throw failure_t{exit_usage,
                            "velmo simulate runs a program with the simulated device preloaded, which only "
                            "Linux can; on Windows copy velmo_usb.dll and the files of bin\\simulation (its "
                            "libusb0.dll and C++ runtime) beside the program instead"};
        };
    });
}

}  // namespace velmo::tool
