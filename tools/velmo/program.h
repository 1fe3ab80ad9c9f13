// SPDX-License-Identifier: MIT
// What the tool asks of the system about itself, each platform's way
// (program.cpp here, windows/program.cpp there).
#pragma once

#include <filesystem>
#include <string>

namespace velmo::tool {

// The running program's own file; empty when it cannot be told.
std::filesystem::path own_program();

// Where the sample firmware that velmo demo sends lies: beside the
// installed program, or in the source tree when the program runs from its
// build tree (which never takes an older installed copy).
std::string sample_firmware_path();

}  // namespace velmo::tool
