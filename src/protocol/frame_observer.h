// SPDX-License-Identifier: MIT
// A look at the engine's traffic for a program that links the engine itself
// (the velmo tool's -vv): every frame written towards the device and every
// frame judged against the head request. The shipped library has no way to
// set one and prints nothing.
#pragma once

#include <cstdint>

#include "protocol/frame.h"

namespace velmo {

// Called on the engine's threads (frame_sent on the transmit thread,
// frame_judged on the receive thread) with no lock held; must not block,
// throw, or call the library.
class iframe_observer_t {
public:
    virtual ~iframe_observer_t() = default;
    // frame went into the outgoing ring; it leaves on the receive thread's
    // next pass.
    virtual void frame_sent(const uint8_t* frame, uint32_t size) noexcept = 0;
    // frame was judged against the head request: positive completes it,
    // anything else counts as a rejection.
    virtual void frame_judged(const frame_header_t& header, const uint8_t* frame, uint32_t size,
                              bool positive) noexcept = 0;
};

}  // namespace velmo
