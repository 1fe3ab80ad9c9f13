// SPDX-License-Identifier: MIT
#include "frame_trace.h"

#include <algorithm>
#include <cstdio>

namespace velmo::tool {

// Prints one line per frame, under a lock so that last_sent_, copies_ and the lines stay in step
// across threads. The sent side numbers repeats of the last frame; a positive verdict on a
// received one forgets that frame, so the same bytes sent next count as a new request.
double frame_trace_t::elapsed_ms() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
}

void frame_trace_t::sent_at(double ms, const uint8_t* frame, uint32_t size) noexcept {
    const std::lock_guard lock(mutex_);
    // Only a byte-for-byte repeat counts: the same frame three times prints plain, then as
    // retransmission 1 and 2.
    const bool again = last_sent_.size() == size && std::equal(last_sent_.begin(), last_sent_.end(), frame);
    copies_ = again ? copies_ + 1 : 0;
    if (!again) {
        last_sent_.assign(frame, frame + size);
    }
    // Low byte first: 0x34, 0x12 reads as 0x1234. The frame must hold at least 8 bytes.
    const auto command = static_cast<unsigned>(frame[6] | frame[7] << 8);
    if (copies_ == 0) {
        std::fprintf(out_, "%10.3f ms  sent      0x%04x %5u bytes\n", ms, command, size);
    } else {
        std::fprintf(out_, "%10.3f ms  sent      0x%04x %5u bytes  retransmission %u\n", ms, command, size,
                     copies_);
    }
}

void frame_trace_t::judged_at(double ms, const frame_header_t& header, const uint8_t* frame, uint32_t size,
                              bool positive) noexcept {
    const std::lock_guard lock(mutex_);
    if (positive) {
        last_sent_.clear();
        copies_ = 0;
    }
    const char* verdict = positive                              ? "positive"
                          : frame_verifies(header, frame, size) ? "negative"
                                                                : "checksum wrong";
    std::fprintf(out_, "%10.3f ms  received  0x%04x %5u bytes  status 0x%02x  %s\n", ms,
                 static_cast<unsigned>(header.command), size, header.status, verdict);
}

}  // namespace velmo::tool
