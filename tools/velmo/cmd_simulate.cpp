// SPDX-License-Identifier: MIT
// velmo simulate [--faults LIST] -- PROGRAM [ARG...]: runs any host program
// against the simulated device. The program is given the simulated device's
// stand-in for libusb 0.1 by LD_PRELOAD, so the library it loads reaches the
// same device that --simulate shows, set up with the faults of LIST, which
// the stand-in reads from its environment when it is loaded.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "exit_codes.h"
#include "interrupt.h"
#include "simulation.h"

namespace velmo::tool {

void run_simulate(const options_t& options, const simulate_options_t& simulate) {
    // --faults, or the global --simulate-faults when that is all there is.
    const std::string& faults = simulate.faults.empty() ? options.faults : simulate.faults;
    std::string preload = simulated_preload(faults);
    if (const char* earlier = std::getenv("LD_PRELOAD"); earlier != nullptr && *earlier != '\0') {
        preload += std::string(":") + earlier;
    }
    if (setenv("LD_PRELOAD", preload.c_str(), 1) != 0 ||
        setenv(simulated_fault_variable, faults.c_str(), 1) != 0) {
        throw failure_t{exit_internal, std::string("cannot set the environment: ") + std::strerror(errno)};
    }
    std::vector<char*> argv;
    for (const std::string& word : simulate.program) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    restore_interrupts();
    execvp(argv[0], argv.data());
    throw failure_t{errno == ENOENT ? exit_usage : exit_internal,
                    "cannot run " + simulate.program.front() + ": " + std::strerror(errno)};
}

}  // namespace velmo::tool
