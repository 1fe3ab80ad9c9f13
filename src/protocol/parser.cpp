#include "protocol/parser.h"

#include <cstring>

namespace velmo {

namespace parser_detail {

uint32_t find_sync(const uint8_t* p, uint32_t avail) noexcept {
    for (uint32_t k = 0; k + 1 < avail; ++k) {
        if (p[k] == frame_sync_1 && p[k + 1] == frame_sync_2) {
            return k;
        }
    }
    return avail > 0 && p[avail - 1] == frame_sync_1 ? avail - 1 : avail;
}

}  // namespace parser_detail

const uint8_t* incomplete_frame(const rx_buffer_state_t& rx) noexcept {
    const uint8_t* p = rx.frame + rx.frame_length;
    const bool head_there = static_cast<uint32_t>(rx.buffer + rx.length - p) >= frame_head_size;
    return head_there && p[0] == frame_sync_1 && p[1] == frame_sync_2 ? p : nullptr;
}

void compact(rx_buffer_state_t& rx) noexcept {
    const auto consumed = static_cast<uint32_t>(rx.frame + rx.frame_length - rx.buffer);
    if (consumed == 0) {
        return;
    }
    if (consumed == rx.length) {
        rx.length = 0;
        return;
    }
    std::memmove(rx.buffer, rx.buffer + consumed, rx.length - consumed);
    rx.length -= consumed;
}

}  // namespace velmo
