// SPDX-License-Identifier: MIT
// How often one emulated node was asked each usbfs request, as a benchmark
// sees it from outside the handling (see ioctl_observer.h).
#pragma once

#include <cstdint>

namespace sim::usbfs {

struct ioctl_counts_t {
    uint64_t submits = 0;   // SUBMITURB
    uint64_t polls = 0;     // REAPURBNDELAY: libusb 0.1 makes one per transfer and one per 1 ms wait
    uint64_t reaps = 0;     // blocking REAPURB: libusb 0.1 makes one after each discard
    uint64_t discards = 0;  // DISCARDURB: libusb 0.1 makes one per transfer ended by its time-out
    uint64_t other = 0;     // set-up, claim, release, probes

    uint64_t total() const { return submits + polls + reaps + discards + other; }

    friend ioctl_counts_t operator-(const ioctl_counts_t& later, const ioctl_counts_t& earlier) {
        return {later.submits - earlier.submits, later.polls - earlier.polls, later.reaps - earlier.reaps,
                later.discards - earlier.discards, later.other - earlier.other};
    }
};

}  // namespace sim::usbfs
