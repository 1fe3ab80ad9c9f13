// SPDX-License-Identifier: MIT
// Which libusb 0.1 the process runs over, for the tests and the soak that
// run on both Linux stacks: Debian's libusb 0.1.12, which talks to usbfs
// itself, or libusb-compat-0.1 over libusb-1.0, which most other
// distributions ship as their libusb-0.1.so.4 (CI's compat stage puts it
// first on the library path). Both files carry the same name and soname.
#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace sim::usbfs {

enum class libusb_stack_t { original, compat };

// compat is the one that brings libusb-1.0 into the process.
inline libusb_stack_t libusb_stack() {
    static const libusb_stack_t stack = dlopen("libusb-1.0.so.0", RTLD_NOW | RTLD_NOLOAD) != nullptr
                                            ? libusb_stack_t::compat
                                            : libusb_stack_t::original;
    return stack;
}

inline const char* libusb_stack_name() {
    return libusb_stack() == libusb_stack_t::compat ? "compat" : "0.1.12";
}

// A run that names its stack in VELMO_TEST_LIBUSB_STACK ("compat" or
// "0.1.12") runs over that one: a library path that missed would test the
// other stack twice. True when no stack is named.
inline bool libusb_stack_is_the_one_asked() {
    const char* asked = std::getenv("VELMO_TEST_LIBUSB_STACK");
    return asked == nullptr || std::strcmp(asked, libusb_stack_name()) == 0;
}

}  // namespace sim::usbfs
