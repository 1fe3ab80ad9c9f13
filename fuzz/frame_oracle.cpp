#include "frame_oracle.h"

namespace frame_oracle {

namespace {
constexpr size_t head = 8;

bool sync_at(std::span<const uint8_t> stream, size_t at) {
    return stream[at] == 0x1B && stream[at + 1] == 0xFD;
}
}  // namespace

void cutter_t::arrive(size_t n) {
    arrived_ = n;
    cut();
}

void cutter_t::drop_before(size_t mark) {
    size_t& p = cutting_.rest;
    while (arrived_ - p >= head && sync_at(stream_, p) && p < mark) {
        ++p;
        cut();
    }
}

void cutter_t::cut() {
    const size_t n = arrived_;
    size_t& p = cutting_.rest;
    while (n - p >= head) {
        size_t q = p;
        while (q + 1 < n && !sync_at(stream_, q)) {
            ++q;
        }
        if (q + 1 >= n) {
            // No pair: only a last 0x1B may still begin one.
            q = stream_[n - 1] == 0x1B ? n - 1 : n;
        }
        p = q;
        if (n - q < head) {
            break;
        }
        const uint64_t length =
            stream_[q + 2] | stream_[q + 3] << 8 | stream_[q + 4] << 16 | uint64_t{stream_[q + 5]} << 24;
        if (length + head > capacity_) {
            p = q + 1;
            continue;
        }
        const size_t total = static_cast<size_t>(length + head);
        if (n - q < total) {
            break;
        }
        cutting_.frames.push_back({q, static_cast<uint32_t>(total)});
        p = q + total;
    }
}

cutting_t cut(std::span<const uint8_t> stream, uint32_t capacity) {
    cutter_t cutter(stream, capacity);
    cutter.arrive(stream.size());
    return cutter.cutting();
}

}  // namespace frame_oracle
