// SPDX-License-Identifier: MIT
#include "protocol/receive.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "usb/device.h"

namespace velmo {

void receiver_t::loop() {
    dispatcher_t::become_callback_thread();
    while (running_.load()) {
        pass();
    }
}

void receiver_t::pass() {
    drop_stale_frames();
    if (ring_.used() != 0) {
        pacing_.taking_ring();
        // Until it has left, the frame counts as due: an empty ring must not
        // let the next request past a copy being written.
        tell(event_t::taking_ring());
        const uint32_t count = ring_stream_.read(transfer_buffer_, transfer_size);
        const write_outcome_t outcome =
            count == 0 ? write_outcome_t::nothing_left : device_stream_.write_frames(transfer_buffer_, count);
        tell(event_t::left(parser_.stream_end(), clock_.now(), outcome));
    }
    // Outgoing frames leave first: an answer cannot come before its frame.
    // The drain above may have reset the stop's release: a flag still seen
    // set here means the release comes after that reset and ends any wait.
    if (ring_.used() != 0 || !running_.load() || pacing_.await_frame()) {
        return;
    }
    // Reads begin at least 1 ms apart, so reads that return at once (while
    // they fail) cannot make the loop spin; a pass whose read or wait has
    // taken that long already does not sleep again.
    const auto earliest = read_begun_ + std::chrono::milliseconds(1);
    std::this_thread::sleep_until(earliest);
    // Windows counts sleeps in whole milliseconds: one for less comes back
    // at once, so the rest of the millisecond takes a sleep of one more.
    if (std::chrono::steady_clock::now() < earliest) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ring_.used() != 0) {
        return;
    }
    read_begun_ = std::chrono::steady_clock::now();
    const engine_ms_t begun = clock_.now();
    // One URB per read, so that no answer can end on a URB boundary of it.
    const uint32_t room = std::min(parser_.room_size(), uint32_t{single_urb_read});
    const uint32_t received = device_stream_.read_within(parser_.room(), room, pacing_.read_wait_ms());
    tell(event_t::read_returned(begun, clock_.now(), received, device_stream_.last_read_failed()));
    if (received != 0) {
        parser_.received(received, dispatcher_);
    }
}

// Which frames are stale, and when, is the accounting's to say (its
// table's receive_pass rows); a frame freed by the drop is judged as usual.
void receiver_t::drop_stale_frames() {
    const effects_t effects = accounting_.on(event_t::receive_pass(clock_.now()));
    if (effects.drop_before) {
        parser_.drop_incomplete_before(*effects.drop_before, dispatcher_);
    }
    if (effects.give_up) {
        parser_.drop_incomplete_before(parser_.stream_end(), dispatcher_);
        tell(event_t::give_up(parser_.stream_end()));
    }
}

void receiver_t::tell(const event_t& event) {
    if (accounting_.on(event).wake_transmit) {
        tx_wake_.set();
    }
}

}  // namespace velmo
