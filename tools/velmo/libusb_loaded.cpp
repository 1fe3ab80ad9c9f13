// SPDX-License-Identifier: MIT
#include "libusb_loaded.h"

#include <dlfcn.h>
#include <link.h>
#include <usb.h>

#include <cstring>
#include <filesystem>

#include "simulation.h"

namespace velmo::tool {
namespace {

// libusb-compat is libusb 0.1's interface over libusb-1.0, which it loads.
bool libusb1_loaded() {
    bool found = false;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* result) {
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "libusb-1.0") != nullptr) {
                *static_cast<bool*>(result) = true;
            }
            // Zero keeps the iteration going; a match is only noted in found.
            return 0;
        },
        &found);
    return found;
}

}  // namespace

std::string libusb_loaded() {
    // The address of usb_init leads to the file that holds it, whichever library the loader bound.
    // dladdr returns 0 on failure.
    Dl_info where{};
    if (dladdr(reinterpret_cast<void*>(&usb_init), &where) == 0 || where.dli_fname == nullptr) {
        return "unknown (its file cannot be told)";
    }
    std::error_code error;
    // Resolving links turns a generic library name into the real file's; if that fails, the name
    // as the loader gave it serves.
    const std::filesystem::path file = std::filesystem::canonical(where.dli_fname, error);
    const std::string path = error ? std::string(where.dli_fname) : file.string();
    if (in_simulation()) {
        return "the simulated device's stand-in, " + path;
    }
    // The wording follows from which libraries are loaded, not from a version asked of libusb.
    return std::string(libusb1_loaded() ? "libusb-compat over libusb-1.0" : "0.1.12") + ", " + path;
}

}  // namespace velmo::tool
