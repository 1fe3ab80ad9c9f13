// SPDX-License-Identifier: MIT
// The transmit thread: puts the head request's frame into the outgoing ring
// under a fresh retransmission timer, then waits until that transmission has
// been answered or has expired. With nothing queued it waits for a push.
#pragma once

#include <atomic>
#include <cstdint>

#include "io/ring_buffer.h"
#include "io/stream.h"
#include "protocol/event.h"
#include "protocol/in_flight.h"
#include "protocol/request_queue.h"
#include "timer/timer_service.h"

namespace velmo {

class transmitter_t {
public:
    static constexpr int32_t retransmit_ms = 500;
    // A send needs more room than this in the ring (a block frame is 1034).
    static constexpr uint32_t send_room = 1040;

    // ring: the outgoing ring, only asked its fill level here; ring_stream:
    // the locked stream over it, the only way frames go in. timer_target:
    // whom the timers armed here fire at (the engine, which wakes this loop
    // through wake). All of it is the engine's and outlives this.
    transmitter_t(request_queue_t& queue, const io_ring_buffer_base_t& ring, io_stream_t& ring_stream,
                  in_flight_t& in_flight, timer_service_t& timers, timer_handler_t& timer_target,
                  auto_reset_event_t& wake) noexcept
        : queue_(queue),
          ring_(ring),
          ring_stream_(ring_stream),
          in_flight_(in_flight),
          timers_(timers),
          timer_target_(timer_target),
          wake_(wake) {}
    transmitter_t(const transmitter_t&) = delete;
    transmitter_t& operator=(const transmitter_t&) = delete;

    // The thread's body: passes until end() (then the engine wakes it).
    void loop();
    void begin() noexcept { running_.store(true); }
    void end() noexcept { running_.store(false); }

private:
    void pass();
    // Holds a head that never left back until every copy on the wire has
    // been answered or given up (the receive thread decides either).
    void hold();

    request_queue_t& queue_;
    const io_ring_buffer_base_t& ring_;
    io_stream_t& ring_stream_;
    in_flight_t& in_flight_;
    timer_service_t& timers_;
    timer_handler_t& timer_target_;
    // Set when the head's transmission has been answered or has expired, or
    // the engine stops.
    auto_reset_event_t& wake_;
    std::atomic<bool> running_{false};
};

}  // namespace velmo
