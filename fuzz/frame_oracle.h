// SPDX-License-Identifier: MIT
// Frames cut from a byte stream with offsets into the stream, without a
// buffer: what the receive buffer must yield however the stream was split
// into reads and however often it was compacted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace frame_oracle {

struct cut_t {
    size_t offset;
    uint32_t total;
    bool operator==(const cut_t&) const = default;
};

struct cutting_t {
    std::vector<cut_t> frames;
    // Offset of the first byte no frame and no search has consumed.
    size_t rest = 0;
};

// The stream as it arrives: cuts what each prefix completes, and gives up
// stale incomplete frames where told. capacity: the receive buffer's size,
// which bounds a frame.
class cutter_t {
public:
    cutter_t(std::span<const uint8_t> stream, uint32_t capacity) : stream_(stream), capacity_(capacity) {}

    // The first n bytes have arrived.
    void arrive(size_t n);
    // Each incomplete frame (its head there) that began before mark is given
    // up: the search goes on behind its first byte.
    void drop_before(size_t mark);

    const cutting_t& cutting() const { return cutting_; }

private:
    void cut();

    std::span<const uint8_t> stream_;
    uint32_t capacity_;
    size_t arrived_ = 0;
    cutting_t cutting_;
};

// The whole stream at once.
cutting_t cut(std::span<const uint8_t> stream, uint32_t capacity);

}  // namespace frame_oracle
