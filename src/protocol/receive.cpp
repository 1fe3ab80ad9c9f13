#include <chrono>

#include "protocol/handler.h"
#include "protocol/request_queue.h"

namespace {

thread_local bool callback_thread = false;

// Longest wait of one engine read while an answer is awaited. Longer reads
// mean fewer time-outs (each one a small chance of losing an answer that
// completes just then); shorter ones let DestroyDevice end the receive
// thread sooner when the device is silent. Devices answer in milliseconds,
// so a time-out here nearly always means silence.
constexpr int64_t longest_read_ms = 100;

}  // namespace

bool protocol_handler_t::on_callback_thread() noexcept { return callback_thread; }

void protocol_handler_t::receive_loop() {
    callback_thread = true;
    while (rx_running.load()) {
        receive_pass();
    }
}

// A read may wait long only while the transmission it serves has left the
// ring and nothing can enter the ring before that transmission's timer is
// due; otherwise it only polls, so outgoing frames never wait behind it.
int32_t protocol_handler_t::read_wait_ms() const noexcept {
    const int32_t awaited = awaited_timer_id.load();
    if (awaited == 0 || awaited != in_ring_timer_id.load() || ring.used() != 0) {
        return poll_ms;
    }
    const int64_t left_ms = (awaited_due_ns.load() - now_ns()) / 1000000;
    if (left_ms <= poll_ms) {
        return poll_ms;
    }
    return static_cast<int32_t>(left_ms < longest_read_ms ? left_ms : longest_read_ms);
}

// A frame is about to enter the ring: requests wait and none is in flight
// (the transmit loop sends within its next pass: every judged frame and
// every expiry that clears the awaited id also wakes it), or a timer has
// been armed for a transmission whose frame is being written right now.
bool protocol_handler_t::send_imminent() {
    const int32_t awaited = awaited_timer_id.load();
    return ring.used() == 0 && request_queue().count() != 0 &&
           (awaited == 0 || awaited != in_ring_timer_id.load());
}

void protocol_handler_t::receive_pass() {
    if (ring.used() != 0) {
        // What signalled these bytes is spent with them.
        ring_filled.reset();
        const uint32_t count = ring_stream.read(transfer_buffer, ring_size);
        if (count != 0) {
            device_stream.write(transfer_buffer, count);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (ring.used() != 0) {
        // A frame came during the sleep: it leaves first, and its answer
        // cannot come before it.
        return;
    }
    if (!imminent_missed && send_imminent()) {
        // The device's next request enters the ring at any moment, and the
        // device has nothing to say before it has it: wait for the frame
        // rather than poll the device (a poll would only time out).
        imminent_missed = !ring_filled.wait_for(std::chrono::milliseconds(imminent_wait_ms));
        return;
    }
    imminent_missed = false;
    const uint32_t received =
        device_stream.read_within(rx.buffer + rx.length, rx.capacity - rx.length, read_wait_ms());
    if (received == 0) {
        return;
    }
    rx.length += received;
    parse_frames(rx, [this](const frame_header_t& header, const uint8_t* frame, uint32_t total) {
        dispatch_response(header, frame, total);
    });
    compact(rx);
}
