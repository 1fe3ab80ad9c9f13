// SPDX-License-Identifier: MIT
// The transmit thread: puts the head request's frame into the outgoing ring
// under a fresh retransmission timer, then waits until that transmission has
// been answered or has expired. With nothing queued it waits for a push.
#pragma once

#include <atomic>
#include <cstdint>

#include "io/ring_buffer.h"
#include "io/stream.h"
#include "protocol/accounting.h"
#include "protocol/clock.h"
#include "protocol/event.h"
#include "protocol/frame_observer.h"
#include "protocol/read_pacing.h"
#include "protocol/request_queue.h"
#include "timer/timer_service.h"

namespace velmo {

class transmitter_t final : public timer_handler_t {
public:
    static constexpr int32_t retransmit_ms = 500;
    // A send needs more room than this in the ring (a block frame is 1034).
    static constexpr uint32_t send_room = 1040;

    // What the transmit thread works with: all of it the engine's (the
    // observer the caller's, null for none), outliving this.
    struct parts_t {
        request_queue_t& queue;
        // The outgoing ring, only asked its fill level here; ring_stream:
        // the locked stream over it, the only way frames go in.
        const io_ring_buffer_base_t& ring;
        io_stream_t& ring_stream;
        accounting_t& accounting;
        read_pacing_t& pacing;
        timer_service_t& timers;
        const iengine_clock_t& clock;
        // Set when the head's transmission has been answered or has
        // expired, or the engine stops.
        auto_reset_event_t& wake;
        iframe_observer_t* observer;
    };

    explicit transmitter_t(const parts_t& parts) noexcept : parts_(parts) {}
    transmitter_t(const transmitter_t&) = delete;
    transmitter_t& operator=(const transmitter_t&) = delete;

    // The thread's body: passes until end() (then the engine wakes it).
    void loop();
    void begin() noexcept { running_.store(true); }
    void end() noexcept { running_.store(false); }

    // Only the timer armed last can expire the transmission in flight:
    // every earlier one belongs to a transmission already answered or
    // expired. Runs under the timer service's mutex, as the arming's
    // publish does.
    void on_timer(int32_t id) override;

private:
    void pass();
    // Arms the head's timer and, unless a copy waiting in the ring serves,
    // writes its frame; false when no timer could be had.
    bool send(request_record_t& head, uint64_t request, bool copy_waiting);

    const parts_t parts_;
    // The timer armed last; 0 before the first.
    std::atomic<int32_t> latest_timer_{0};
    std::atomic<bool> running_{false};
};

}  // namespace velmo
