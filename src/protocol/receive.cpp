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
        in_flight_.taking_ring();
        const uint32_t count = ring_stream_.read(transfer_buffer_, transfer_size);
        const write_outcome_t outcome =
            count == 0 ? write_outcome_t::nothing_left : device_stream_.write_frames(transfer_buffer_, count);
        if (in_flight_.left(parser_.stream_end(), outcome)) {
            tx_wake_.set();
        }
    }
    // Outgoing frames leave first: an answer cannot come before its frame.
    // The drain above may have reset the stop's release: a flag still seen
    // set here means the release comes after that reset and ends any wait.
    if (ring_.used() != 0 || !running_.load() || in_flight_.await_frame()) {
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
    const engine_ms_t begun = in_flight_.now();
    // One URB per read, so that no answer can end on a URB boundary of it.
    const uint32_t room = std::min(parser_.room_size(), uint32_t{single_urb_read});
    const uint32_t received = device_stream_.read_within(parser_.room(), room, in_flight_.read_wait_ms());
    if (!device_stream_.last_read_failed()) {
        in_flight_.listened(begun);
    }
    if (received != 0) {
        parser_.received(received, dispatcher_);
    }
}

// A length field is trusted until the awaited transmission's timer expires:
// a frame still incomplete then that began before the transmission left
// cannot be its answer (a stray sync pair, a corrupted length), and would
// otherwise swallow every answer behind it. A frame that began after it left
// is kept, however long it takes to arrive. At the end of a hold, every
// incomplete frame is stale: an answer it swallowed is counted before what
// is still unanswered is given up.
void receiver_t::drop_stale_frames() {
    if (const std::optional<uint64_t> stale_before = in_flight_.take_stale_mark()) {
        parser_.drop_incomplete_before(*stale_before, dispatcher_);
    }
    if (in_flight_.hold_over()) {
        parser_.drop_incomplete_before(parser_.stream_end(), dispatcher_);
        if (in_flight_.give_up(parser_.stream_end())) {
            tx_wake_.set();
        }
    }
}

}  // namespace velmo
