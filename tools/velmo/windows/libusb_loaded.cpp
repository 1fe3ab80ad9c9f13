// SPDX-License-Identifier: MIT
// libusb0.dll as the library loads it: by name, from where Windows finds it.
#include "libusb_loaded.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "simulation.h"

namespace velmo::tool {

std::string libusb_loaded() {
    HMODULE module = GetModuleHandleA("libusb0.dll");
    if (module == nullptr) {
        // Kept loaded: the library would load it the same way.
        module = LoadLibraryA("libusb0.dll");
    }
    char path[MAX_PATH] = {};
    if (module == nullptr || GetModuleFileNameA(module, path, sizeof path) == 0) {
        return "libusb0.dll cannot be loaded (install the libusb-win32 driver package)";
    }
    return std::string(in_simulation() ? "the simulated device's stand-in, " : "libusb0.dll, ") + path;
}

}  // namespace velmo::tool
