// SPDX-License-Identifier: MIT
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
    // A trailing 0x1B is kept, as its FD may come with the next read: 00 1B gives 1, 00 01 gives
    // 2.
    return avail > 0 && p[avail - 1] == frame_sync_1 ? avail - 1 : avail;
}

}  // namespace parser_detail

bool frame_swallowed_another(const uint8_t* frame, uint32_t total) noexcept {
    // A frame that verifies may hold a sync pair in its payload. The search runs first, so the
    // checksum is computed here only when a pair is found.
    return parser_detail::find_sync(frame + 2, total - 2) != total - 2 &&
           !frame_verifies(decode_frame_header(frame, total), frame, total);
}

void frame_parser_t::received(uint32_t count, iframe_sink_t& sink) {
    length_ += count;
    received_ += count;
    parse(sink);
    compact();
}

void frame_parser_t::drop_incomplete_before(uint64_t offset, iframe_sink_t& sink) {
    const uint64_t buffer_start = received_ - length_;
    for (const uint8_t* p = incomplete_frame(); p != nullptr && buffer_start + consumed_ < offset;
         p = incomplete_frame()) {
        // Steps past the sync pair's first byte; without that, parse would stop at the same frame
        // again and the loop would not end.
        ++consumed_;
        parse(sink);
    }
    compact();
}

void frame_parser_t::parse(iframe_sink_t& sink) {
    const uint64_t buffer_start = received_ - length_;
    for (;;) {
        const uint32_t avail = length_ - consumed_;
        if (avail < frame_head_size) {
            return;
        }
        const uint8_t* p = buffer_ + consumed_;
        const uint32_t k = parser_detail::find_sync(p, avail);
        consumed_ += k;
        if (avail - k < frame_head_size) {
            return;
        }
        const uint8_t* q = p + k;
        const uint32_t length = frame_length_field(q);
        if (length > max_frame_length_field(capacity_)) {
            // Never receivable: skip this 0x1B and search on from the FD.
            ++consumed_;
            continue;
        }
        const uint32_t total = length + frame_head_size;
        if (avail - k < total) {
            return;
        }
        if (frame_swallowed_another(q, total)) {
            ++consumed_;
            continue;
        }
        const uint64_t offset = buffer_start + consumed_;
        consumed_ += total;
        sink.on_frame(decode_frame_header(q, total), q, total, offset);
    }
}

const uint8_t* frame_parser_t::incomplete_frame() const noexcept {
    const uint8_t* p = buffer_ + consumed_;
    const bool head_there = length_ - consumed_ >= frame_head_size;
    return head_there && p[0] == frame_sync_1 && p[1] == frame_sync_2 ? p : nullptr;
}

void frame_parser_t::compact() noexcept {
    const uint32_t consumed = consumed_;
    consumed_ = 0;
    if (consumed == 0) {
        return;
    }
    if (consumed != length_) {
        std::memmove(buffer_, buffer_ + consumed, length_ - consumed);
    }
    // With 1000 bytes received and 40 held, the buffer starts at offset 960; consuming 25 leaves
    // 15 and moves the start to 985.
    length_ -= consumed;
}

}  // namespace velmo
