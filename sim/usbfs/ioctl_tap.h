// SPDX-License-Identifier: MIT
// Sees every ioctl() that the program's own code and the libraries it loads
// make through the dynamic linker: a program that links velmo_ioctl_tap
// defines ioctl() itself and exports it, so it comes before libc's (and
// umockdev's preload), to which it passes each call on. For tests and
// benchmarks that must know whose code sent which request to which file.
#pragma once

#include <functional>
#include <string>

namespace sim::usbfs {

struct tapped_ioctl_t {
    int fd;
    unsigned long request;
    // Whether the call came from libusb (0.1.12, compat or libusb-1.0) or
    // from the program and the library above it.
    bool from_libusb;
};

// Runs listener on every ioctl, on the calling thread, before it is passed
// on; empty: none. Once set_ioctl_listener() returns, the old listener has
// ended.
void set_ioctl_listener(std::function<void(const tapped_ioctl_t&)> listener);

// What the descriptor is open on ("" when it is not open).
std::string file_of(int fd);

}  // namespace sim::usbfs
