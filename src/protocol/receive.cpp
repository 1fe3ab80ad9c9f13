// The receive thread: drains the outgoing ring into the device, reads the
// device, cuts answers out of the byte stream and dispatches them.
#include <algorithm>
#include <chrono>

#include "protocol/handler.h"
#include "usb/device.h"

namespace velmo {

void protocol_handler_t::receive_loop() {
    become_callback_thread();
    while (rx_running_.load()) {
        receive_pass();
    }
}

void protocol_handler_t::receive_pass() {
    if (ring_.used() != 0) {
        in_flight_.leaving_ring(timers_.passes());
        const uint32_t count = ring_stream_.read(transfer_buffer_, ring_size);
        if (count != 0) {
            device_stream_.write(transfer_buffer_, count);
        }
    }
    // Outgoing frames leave first: an answer cannot come before its frame.
    // The drain above may have reset the stop's release: a flag still seen
    // set here means the release comes after that reset and ends any wait.
    if (ring_.used() != 0 || !rx_running_.load() || in_flight_.await_frame()) {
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
    parse_frames(rx_, [this](const frame_header_t& header, const uint8_t* frame, uint32_t total) {
        dispatch_response(header, frame, total);
    });
    compact(rx_);
}

}  // namespace velmo
