// SPDX-License-Identifier: MIT
#include "protocol/transmit.h"

#include <chrono>
#include <thread>

namespace velmo {

using send_t = effects_t::send_t;

void transmitter_t::loop() {
    while (running_.load()) {
        pass();
    }
}

void transmitter_t::pass() {
    if (parts_.queue.count() == 0) {
        // Nothing queued means nothing in flight either (dispatch settles
        // the transmission before it pops or clears): only a push or the
        // stop can give this loop work, so it sleeps until one comes. The
        // push stands for the poll that the 1 ms sleep paces: it is sent at
        // once.
        parts_.queue.await_record([this] { return !running_.load(); });
        if (!running_.load()) {
            return;
        }
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (parts_.ring.capacity() - parts_.ring.used() <= send_room) {
        return;
    }
    uint64_t request = 0;
    request_record_t* head = parts_.queue.peek(request);
    if (head == nullptr) {
        return;
    }
    const bool copy_waiting = parts_.ring.used() != 0;
    switch (parts_.accounting.on(event_t::head_ready(request, copy_waiting)).send) {
        case send_t::hold:
            // The receive loop ends the hold: it must be reading, not
            // waiting for a frame that cannot come before.
            parts_.pacing.ring_filled();
            parts_.wake.wait();
            return;
        case send_t::send:
        case send_t::renew:
            if (send(*head, request, copy_waiting)) {
                parts_.pacing.ring_filled();
                parts_.wake.wait();
            }
            return;
        case send_t::wait:
        case send_t::none:
            return;
    }
}

bool transmitter_t::send(request_record_t& head, uint64_t request, bool copy_waiting) {
    const engine_ms_t due = parts_.clock.now() + engine_ms_t(retransmit_ms);
    const int32_t armed = parts_.timers.add_timer(retransmit_ms, this, [&](int32_t id) {
        std::atomic_ref<int32_t>(head.timer_id).store(id);
        latest_timer_.store(id);
        parts_.accounting.on(event_t::armed(request, due));
    });
    // Never a transmission without its timer, which alone would bring the
    // copy after a lost one: without memory for the timer, the next pass
    // tries again.
    if (armed == 0) {
        return false;
    }
    // In the ring before its bytes are: the receive loop may drain them the
    // moment they are written, and a copy that leaves before it is known to
    // be in the ring would never count as sent, so its answer would be
    // ignored and the request sent again.
    parts_.accounting.on(event_t::into_ring());
    if (!copy_waiting) {
        parts_.ring_stream.write(head.frame, head.frame_length);
        if (parts_.observer != nullptr) {
            parts_.observer->frame_sent(head.frame, head.frame_length);
        }
    }
    return true;
}

void transmitter_t::on_timer(int32_t id) {
    if (id == latest_timer_.load() && parts_.accounting.on(event_t::expired()).wake_transmit) {
        parts_.wake.set();
    }
}

}  // namespace velmo
