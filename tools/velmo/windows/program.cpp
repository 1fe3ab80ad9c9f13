// SPDX-License-Identifier: MIT
#include "program.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

namespace velmo::tool {

std::filesystem::path own_program() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// The sample firmware at the top of the unpacked archive, in the examples
// folder beside bin (velmo.exe) and above bin/simulation (velmo-sim.exe); a
// build tree has a copy in the same place.
std::string sample_firmware_path() {
    std::filesystem::path folder = own_program().parent_path();
    std::filesystem::path nearest;
    for (int up = 0; up < 3 && !folder.empty(); ++up, folder = folder.parent_path()) {
        const std::filesystem::path candidate = folder / "examples" / "firmware.hex";
        if (std::filesystem::exists(candidate)) {
            return candidate.string();
        }
        if (up == 1) {
            nearest = candidate;
        }
    }
    return nearest.string();
}

}  // namespace velmo::tool
