// The receive thread: drains the outgoing ring into the device, reads the
// device, cuts answers out of the byte stream and dispatches them.
#include <chrono>

#include "protocol/handler.h"

namespace velmo {

void protocol_handler_t::receive_loop() {
    become_callback_thread();
    while (rx_running_.load()) {
        receive_pass();
    }
}

void protocol_handler_t::receive_pass() {
    if (ring_.used() != 0) {
        in_flight_.leaving_ring();
        const uint32_t count = ring_stream_.read(transfer_buffer_, ring_size);
        if (count != 0) {
            device_stream_.write(transfer_buffer_, count);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (ring_.used() != 0) {
        // A frame came during the sleep: it leaves first, and its answer
        // cannot come before it.
        return;
    }
    if (in_flight_.await_imminent()) {
        return;
    }
    const uint32_t received = device_stream_.read_within(rx_.buffer + rx_.length, rx_.capacity - rx_.length,
                                                         in_flight_.read_wait_ms());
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
