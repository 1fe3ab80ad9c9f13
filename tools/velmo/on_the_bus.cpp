// SPDX-License-Identifier: MIT
// The simulation as velmo sees it: somewhere else. The command line goes to
// velmo-sim, beside this program in the build tree, in libexec once
// installed.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "capture.h"
#include "exit_codes.h"
#include "simulation.h"

namespace velmo::tool {

void enter_simulation(char** argv, const std::string&) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        throw failure_t{exit_internal, "cannot tell where this program lies: " + error.message()};
    }
    const std::filesystem::path candidates[] = {self.parent_path() / "velmo-sim",
                                                self.parent_path() / VELMO_SIM_FROM_BINDIR};
    for (const std::filesystem::path& candidate : candidates) {
        if (access(candidate.c_str(), X_OK) == 0) {
            execv(candidate.c_str(), argv);
            throw failure_t{exit_internal, "cannot run " + candidate.string() + ": " + std::strerror(errno)};
        }
    }
    throw failure_t{exit_internal, "the simulated device's program velmo-sim is missing (looked in " +
                                       candidates[0].parent_path().string() + " and " +
                                       candidates[1].parent_path().lexically_normal().string() + ")"};
}

bool in_simulation() { return false; }

rebuilt_t simulated_rebuilt() { return {}; }

// The simulation runs in velmo-sim, never here.
void enter_replay(const std::string&) {}

// Never called: `velmo simulate` runs in velmo-sim.
std::string simulated_preload(const std::string&) {
    throw failure_t{exit_internal, "the simulated device's libusb 0.1 is velmo-sim's"};
}

}  // namespace velmo::tool
