// Cutting frames out of the received byte stream. The parser trusts a sync
// pair's length field and judges nothing else: checksum and status are for
// response dispatch.
#pragma once

#include <cstdint>

#include "protocol/frame.h"

namespace velmo {

// Received bytes not yet consumed lie at the buffer's start. During a parse,
// frame + frame_length is the first unconsumed byte (never past length).
struct rx_buffer_state_t {
    uint8_t* const buffer;
    const uint32_t capacity;
    uint32_t length = 0;
    uint8_t* frame = nullptr;
    uint32_t frame_length = 0;
};

// The longest length field that describes a frame the buffer can hold.
constexpr uint32_t max_frame_length_field(uint32_t capacity) { return capacity - frame_head_size; }

// Calls dispatch(header, frame, total) for every complete frame, in stream
// order, in place. Junk before a sync pair is dropped; a sync pair whose
// length can never fit is dropped and the search goes on behind its 0x1B.
template <class Dispatch>
void parse_frames(rx_buffer_state_t& rx, Dispatch&& dispatch);
// The same from the first byte not yet consumed (frame + frame_length) on.
template <class Dispatch>
void parse_on(rx_buffer_state_t& rx, Dispatch&& dispatch);
// Where parsing stopped at an incomplete frame: its first byte (a sync pair
// with at least its length behind it); null when what is left is shorter.
const uint8_t* incomplete_frame(const rx_buffer_state_t& rx) noexcept;

// Moves the unconsumed rest to the buffer's start.
void compact(rx_buffer_state_t& rx) noexcept;

namespace parser_detail {
// Offset of the first sync pair in [p, p + avail), a trailing lone 0x1B
// counting as one; avail when there is none.
uint32_t find_sync(const uint8_t* p, uint32_t avail) noexcept;
}  // namespace parser_detail

template <class Dispatch>
void parse_frames(rx_buffer_state_t& rx, Dispatch&& dispatch) {
    rx.frame = rx.buffer;
    rx.frame_length = 0;
    parse_on(rx, dispatch);
}

template <class Dispatch>
void parse_on(rx_buffer_state_t& rx, Dispatch&& dispatch) {
    const uint8_t* const end = rx.buffer + rx.length;
    for (;;) {
        uint8_t* p = rx.frame + rx.frame_length;
        const auto avail = static_cast<uint32_t>(end - p);
        if (avail < frame_head_size) {
            return;
        }
        const uint32_t k = parser_detail::find_sync(p, avail);
        if (k > 0) {
            rx.frame = p + k;
            rx.frame_length = 0;
        }
        uint8_t* q = p + k;
        if (avail - k < frame_head_size) {
            return;
        }
        const uint32_t length = frame_length_field(q);
        if (length > max_frame_length_field(rx.capacity)) {
            // Never receivable: skip this 0x1B and search on from the FD.
            rx.frame = q + 1;
            rx.frame_length = 0;
            continue;
        }
        const uint32_t total = length + frame_head_size;
        if (avail - k < total) {
            return;
        }
        rx.frame = q;
        rx.frame_length = total;
        dispatch(decode_frame_header(q, total), static_cast<const uint8_t*>(q), total);
    }
}

}  // namespace velmo
