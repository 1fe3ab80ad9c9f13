// SPDX-License-Identifier: MIT
// How the receive loop paces its device reads: it waits for a frame about to
// enter the ring rather than read a device that has nothing to say before
// it, reads long only while nothing can enter the ring, and polls a device
// with nothing asked of it now and then.
#pragma once

#include <cstdint>

#include "io/ring_buffer.h"
#include "protocol/accounting.h"
#include "protocol/clock.h"
#include "protocol/event.h"
#include "protocol/request_queue.h"

namespace velmo {

class read_pacing_t {
public:
    // Wait of an engine read while no answer is awaited: short, because a
    // frame may enter the ring at any moment and must not wait behind it.
    static constexpr int32_t poll_ms = 1;
    // Longest wait for a frame the transmit loop is about to write. It ends
    // as soon as the frame is there; running out only means a slow thread.
    static constexpr int32_t imminent_wait_ms = 100;
    // Longest wait for a frame while nothing is queued. The device is then
    // polled once, so that a device gone away is reported and a frame it
    // sent unasked does not linger; a push ends the wait at once, so this
    // costs no latency, only how soon those two are noticed. Each poll wakes
    // the receive thread twice (the wait's end, the 1 ms read), so this sets
    // what an idle connection costs: 4 wake-ups a second.
    static constexpr int32_t idle_wait_ms = 500;
    // Longest wait of one engine read while an answer is awaited. Longer
    // reads mean fewer time-outs (each one a small chance of losing an
    // answer that completes just then); shorter ones let DestroyDevice end
    // the receive thread sooner when the device is silent. Devices answer in
    // milliseconds, so a time-out here nearly always means silence.
    static constexpr int32_t longest_read_ms = 100;

    // ring: asked only its fill level. None is owned.
    read_pacing_t(const io_ring_buffer_base_t& ring, request_queue_t& queue, const accounting_t& accounting,
                  const iengine_clock_t& clock) noexcept
        : ring_(ring), queue_(queue), accounting_(accounting), clock_(clock) {}
    read_pacing_t(const read_pacing_t&) = delete;
    read_pacing_t& operator=(const read_pacing_t&) = delete;

    // Waits for a frame to enter the ring instead of reading the device,
    // and returns true, when one is about to (the device has nothing to say
    // before it has the frame); a wait that ran out makes the next call
    // return false whatever happens, so the device is read at least every
    // other pass. With nothing queued or awaited, waits up to idle_wait_ms
    // and returns true only if a frame came (or the engine stops), false to
    // have the device polled. Receive thread only.
    bool await_frame();
    // How long the next device read may wait: long only while nothing can
    // enter the ring before the accounting's quiet time ends; otherwise a
    // poll, so outgoing frames never wait behind it.
    int32_t read_wait_ms() const;

    // Any thread: a frame entered the ring, a hold began, or the engine
    // stops; wakes a receive loop waiting in await_frame.
    void ring_filled() noexcept { ring_filled_.set(); }
    // Receive thread: the ring is about to be drained, so what signalled
    // its frame is spent.
    void taking_ring() noexcept { ring_filled_.reset(); }

private:
    const io_ring_buffer_base_t& ring_;
    request_queue_t& queue_;
    const accounting_t& accounting_;
    const iengine_clock_t& clock_;
    // Its own mutex, never taken under the accounting's.
    auto_reset_event_t ring_filled_;
    // Receive thread only: the last wait for an imminent frame ran out.
    bool imminent_missed_ = false;
};

}  // namespace velmo
