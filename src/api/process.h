// SPDX-License-Identifier: MIT
// What the process has one of, built here and handed down: the request
// queue, the engine's clock, and the observers a program that links the
// core may set. No room below api/ reaches any of it by itself.
#pragma once

#include "protocol/clock.h"
#include "protocol/frame_observer.h"
#include "protocol/request_queue.h"
#include "usb/transfer_observer.h"

namespace velmo {

// The one queue, in static storage for the library's whole life.
request_queue_t& request_queue() noexcept;
// The steady clock, the engine's own outside tests.
const iengine_clock_t& engine_clock() noexcept;

// Set before CreateDevice and cleared after DestroyDevice; CreateDevice
// hands them to the connection it opens. Null (the default) observes
// nothing. The shipped library has no way to set them.
void set_frame_observer(iframe_observer_t* observer) noexcept;
iframe_observer_t* frame_observer() noexcept;
void set_transfer_observer(itransfer_observer_t* observer) noexcept;
itransfer_observer_t* transfer_observer() noexcept;

}  // namespace velmo
