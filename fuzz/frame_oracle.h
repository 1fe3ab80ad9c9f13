// Frames cut from a whole byte stream at once, with offsets into the stream:
// what the receive buffer must yield however the stream was split into
// reads and however often it was compacted.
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

// capacity: the receive buffer's size, which bounds a frame.
cutting_t cut(std::span<const uint8_t> stream, uint32_t capacity);

}  // namespace frame_oracle
