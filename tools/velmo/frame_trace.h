// SPDX-License-Identifier: MIT
// -vv: every frame the engine sends and judges, one line each on stderr,
// with the time since the trace began, the command word, the size, a
// received frame's status and verdict, and which retransmission a sent frame
// is.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "protocol/frame_observer.h"

namespace velmo::tool {

class frame_trace_t final : public iframe_observer_t {
public:
    explicit frame_trace_t(std::FILE* out = stderr) : out_(out) {}

    void frame_sent(const uint8_t* frame, uint32_t size) noexcept override {
        sent_at(elapsed_ms(), frame, size);
    }
    void frame_judged(const frame_header_t& header, const uint8_t* frame, uint32_t size,
                      bool positive) noexcept override {
        judged_at(elapsed_ms(), header, frame, size, positive);
    }
    // The same at a time of the caller's (velmo decode: a capture's).
    void sent_at(double ms, const uint8_t* frame, uint32_t size) noexcept;
    void judged_at(double ms, const frame_header_t& header, const uint8_t* frame, uint32_t size,
                   bool positive) noexcept;

private:
    double elapsed_ms() const;

    std::FILE* const out_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::mutex mutex_;
    // The frame sent last and how often it went out since its request was
    // last completed; guarded by mutex_.
    std::vector<uint8_t> last_sent_;
    unsigned copies_ = 0;
};

}  // namespace velmo::tool
