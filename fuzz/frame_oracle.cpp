#include "frame_oracle.h"

namespace frame_oracle {

cutting_t cut(std::span<const uint8_t> stream, uint32_t capacity) {
    constexpr size_t head = 8;
    const size_t n = stream.size();
    cutting_t cutting;
    size_t& p = cutting.rest;
    while (n - p >= head) {
        size_t q = p;
        while (q + 1 < n && !(stream[q] == 0x1B && stream[q + 1] == 0xFD)) {
            ++q;
        }
        if (q + 1 >= n) {
            // No pair: only a last 0x1B may still begin one.
            q = stream[n - 1] == 0x1B ? n - 1 : n;
        }
        p = q;
        if (n - q < head) {
            break;
        }
        const uint64_t length =
            stream[q + 2] | stream[q + 3] << 8 | stream[q + 4] << 16 | uint64_t{stream[q + 5]} << 24;
        if (length + head > capacity) {
            p = q + 1;
            continue;
        }
        const size_t total = static_cast<size_t>(length + head);
        if (n - q < total) {
            break;
        }
        cutting.frames.push_back({q, static_cast<uint32_t>(total)});
        p = q + total;
    }
    return cutting;
}

}  // namespace frame_oracle
