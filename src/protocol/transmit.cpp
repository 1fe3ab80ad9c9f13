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
        hold_for_answers();
        return;
    }
    if (const int32_t quiet_timer = in_flight_.take_quiet_timer()) {
        timers_.cancel_timer(quiet_timer);
    }
    const int32_t armed = timers_.add_timer(retransmit_ms, &timer_target_, [this, head](int32_t id) {
        in_flight_.armed(*head, id, in_flight_t::now_ns() + int64_t{retransmit_ms} * 1000000);
    });
    // Never a transmission without its timer, which alone would bring the
    // copy after a lost one: without memory for the timer, the next pass
    // tries again.
    if (armed == 0) {
        return;
    }
    if (!copy_waiting) {
        ring_stream_.write(head->frame, head->frame_length);
        in_flight_.written(*head);
        if (iframe_observer_t* observer = frame_observer()) {
            observer->frame_sent(head->frame, head->frame_length);
        }
    }
    in_flight_.in_ring();
    wake_.wait();
}

// The 1000 ms are counted in timer passes, the clock of the timers
// themselves: a timer armed now for what is left of them fires in the pass in
// which one armed as the last frame left would have.
void transmitter_t::hold_for_answers() {
    constexpr uint32_t quiet_passes = quiet_ms / timer_service_t::tick_ms;
    const uint32_t passed = in_flight_.passes_since_left(timers_.passes());
    if (passed > quiet_passes) {
        in_flight_.give_up_answers();
        return;
    }
    if (!in_flight_.quiet_timer_armed()) {
        const auto rest_ms = static_cast<int32_t>(quiet_passes - passed) * timer_service_t::tick_ms;
        // Without memory for the timer nothing would end a hold whose
        // answers are lost: rather send at once.
        if (timers_.add_timer(rest_ms, &timer_target_,
                              [this](int32_t id) { in_flight_.quiet_timer_armed(id); }) == 0) {
            in_flight_.give_up_answers();
            return;
        }
    }
    if (in_flight_.hold()) {
        wake_.wait();
    }
}

}  // namespace velmo
