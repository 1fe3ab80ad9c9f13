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
    if (const std::optional<uint64_t> stale_before = in_flight_.take_stale_mark()) {
        drop_stale_frames(*stale_before);
    }
    if (ring_.used() != 0) {
        in_flight_.leaving_ring(timers_.passes(), received_);
        const uint32_t count = ring_stream_.read(transfer_buffer_, transfer_size);
        if (count != 0) {
            device_stream_.write(transfer_buffer_, count);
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
    // One URB per read, so that no answer can end on a URB boundary of it.
    const uint32_t room = std::min(rx_.capacity - rx_.length, uint32_t{single_urb_read});
    const uint32_t received =
        device_stream_.read_within(rx_.buffer + rx_.length, room, in_flight_.read_wait_ms());
    if (received == 0) {
        return;
    }
    rx_.length += received;
    received_ += received;
    parse_frames(rx_, [this](const frame_header_t& header, const uint8_t* frame, uint32_t total) {
        dispatcher_.dispatch(header, frame, total);
    });
    compact(rx_);
}

// A length field is trusted until the awaited transmission's timer expires:
// a frame still incomplete then that began before the transmission left
// cannot be its answer (a stray sync pair, a corrupted length), and would
// otherwise swallow every answer behind it. A frame that began after it left
// is kept, however long it takes to arrive.
void receiver_t::drop_stale_frames(uint64_t stale_before) {
    const uint64_t buffer_start = received_ - rx_.length;
    rx_.frame = rx_.buffer;
    rx_.frame_length = 0;
    bool dropped = false;
    for (const uint8_t* p = incomplete_frame(rx_);
         p != nullptr && buffer_start + static_cast<uint64_t>(p - rx_.buffer) < stale_before;
         p = incomplete_frame(rx_)) {
        rx_.frame = rx_.buffer + (p - rx_.buffer) + 1;
        rx_.frame_length = 0;
        parse_on(rx_, [this](const frame_header_t& header, const uint8_t* frame, uint32_t total) {
            dispatcher_.dispatch(header, frame, total);
        });
        dropped = true;
    }
    if (dropped) {
        compact(rx_);
    }
}

}  // namespace velmo
