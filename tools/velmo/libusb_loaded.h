// SPDX-License-Identifier: MIT
// Which libusb 0.1 the library reached in this process, for --version: the
// first thing a bug report needs.
#pragma once

#include <string>

namespace velmo::tool {

// "0.1.12, /lib/x86_64-linux-gnu/libusb-0.1.so.4.4.4", "libusb-compat over
// libusb-1.0, PATH", "the simulated device's stand-in, PATH", or on Windows
// the libusb0.dll loaded; what is unknown is said so.
std::string libusb_loaded();

}  // namespace velmo::tool
