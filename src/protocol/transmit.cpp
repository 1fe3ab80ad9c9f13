// SPDX-License-Identifier: MIT
#include "protocol/transmit.h"

#include <chrono>
#include <thread>

#include "protocol/frame_observer.h"

namespace velmo {

void transmitter_t::loop() {
    while (running_.load()) {
        pass();
    }
}

void transmitter_t::pass() {
    if (queue_.count() == 0) {
        // Nothing queued means nothing in flight either (dispatch settles
        // the transmission before it pops or clears): only a push or the
        // stop can give this loop work, so it sleeps until one comes. The
        // push stands for the poll that the 1 ms sleep paces: it is sent at
        // once.
        queue_.await_record([this] { return !running_.load(); });
        if (!running_.load()) {
            return;
        }
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ring_.capacity() - ring_.used() <= send_room) {
        return;
    }
    request_record_t* head = queue_.peek();
    if (head == nullptr) {
        return;
    }
    // A copy of this very transmission still waiting in the ring serves, so
    // only the timer is renewed. Anything else waiting there is left to
    // drain first.
    const bool copy_waiting = ring_.used() != 0;
    if (copy_waiting && !in_flight_.copy_serves(*head)) {
        return;
    }
    if (in_flight_.must_hold(*head)) {
        hold();
        return;
    }
    const engine_ms_t due = in_flight_.now() + engine_ms_t(retransmit_ms);
    const int32_t armed = timers_.add_timer(
        retransmit_ms, &timer_target_, [this, head, due](int32_t id) { in_flight_.armed(*head, id, due); });
    // Never a transmission without its timer, which alone would bring the
    // copy after a lost one: without memory for the timer, the next pass
    // tries again.
    if (armed == 0) {
        return;
    }
    // In the ring before its bytes are: the receive loop may drain them the
    // moment they are written, and a copy that leaves before it is known to
    // be in the ring would never count as sent, so its answer would be
    // ignored and the request sent again.
    in_flight_.in_ring(*head, !copy_waiting);
    if (!copy_waiting) {
        ring_stream_.write(head->frame, head->frame_length);
        if (iframe_observer_t* observer = frame_observer()) {
            observer->frame_sent(head->frame, head->frame_length);
        }
    }
    in_flight_.ring_filled();
    wake_.wait();
}

void transmitter_t::hold() {
    if (in_flight_.hold()) {
        // The receive loop ends the hold: it must be reading, not waiting
        // for a frame that cannot come before.
        in_flight_.ring_filled();
        wake_.wait();
    }
}

}  // namespace velmo
