// SPDX-License-Identifier: MIT
#include "program.h"

namespace velmo::tool {

std::filesystem::path own_program() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self;
}

// Installed, the sample is found from where the program lies (velmo-sim,
// which runs the demo), so that any prefix works.
std::string sample_firmware_path() {
    const std::filesystem::path self = own_program();
    if (self.string().starts_with(VELMO_BUILD_TREE "/")) {
        return VELMO_SAMPLE_FIRMWARE_SOURCE;
    }
    return (self.parent_path() / VELMO_SAMPLE_FIRMWARE_FROM_SIM).lexically_normal().string();
}

}  // namespace velmo::tool
