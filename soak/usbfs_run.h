// SPDX-License-Identifier: MIT
// What the programs on the usbfs attachment (the soak and the raw race)
// share: the name of the stack they run over, the checks before they run,
// and the figure they print after.
#pragma once

#include <cstdint>
#include <cstdio>

#include "sim/usbfs/libusb_stack.h"
#include "sim/usbfs/testbed.h"

namespace soak {

inline const char* usbfs_attachment_name() {
    return sim::usbfs::libusb_stack() == sim::usbfs::libusb_stack_t::compat
               ? "usbfs under umockdev, libusb-compat 0.1 over libusb-1.0"
               : "usbfs under umockdev, libusb 0.1.12";
}

// Whether the run may start, saying why not: under umockdev's preload (the
// testbed, made before this, is what tells the preload where to look), and
// over the libusb 0.1 that VELMO_TEST_LIBUSB_STACK names.
inline bool usbfs_run_ready() {
    if (!sim::usbfs::usbfs_testbed_t::under_preload()) {
        std::fprintf(stderr, "run under umockdev's preload (umockdev-wrapper)\n");
        return false;
    }
    if (!sim::usbfs::libusb_stack_is_the_one_asked()) {
        std::fprintf(stderr, "running over libusb %s, not the stack VELMO_TEST_LIBUSB_STACK names\n",
                     sim::usbfs::libusb_stack_name());
        return false;
    }
    return true;
}

// Each blocking reap that found nothing to reap held the library's transfer
// for 5 s under umockdev; a kernel would keep it waiting until another URB
// of the file completed, perhaps for ever. Returns how many there were.
inline uint64_t print_stranded_reaps(const sim::usbfs::usbfs_device_t& device) {
    const int stranded = device.stranded_reaps();
    std::printf("usbfs: %d blocking reaps found nothing to reap and were let go after 5 s\n", stranded);
    return static_cast<uint64_t>(stranded);
}

}  // namespace soak
