// SPDX-License-Identifier: MIT
#include "frame_oracle.h"

namespace frame_oracle {

namespace {
constexpr size_t head = 8;

bool sync_at(std::span<const uint8_t> stream, size_t at) {
    return stream[at] == 0x1B && stream[at + 1] == 0xFD;
}

// CRC-16/CCITT-FALSE, bit by bit.
uint16_t crc16(std::span<const uint8_t> bytes) {
    uint16_t crc = 0xFFFF;
    for (const uint8_t byte : bytes) {
        crc = static_cast<uint16_t>(crc ^ byte << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

// The frame of total bytes at q fails its checksum and holds a sync pair
// past its own, or ends in a 0x1B: a false sync pair that swallowed the
// start of another frame, searched again from behind its 0x1B.
bool swallowed(std::span<const uint8_t> stream, size_t q, size_t total) {
    bool inner = stream[q + total - 1] == 0x1B;
    for (size_t k = q + 2; !inner && k + 1 < q + total; ++k) {
        inner = sync_at(stream, k);
    }
    const uint16_t field = static_cast<uint16_t>(stream[q + total - 2] | stream[q + total - 1] << 8);
    return inner && crc16(stream.subspan(q, total - 2)) != field;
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
        if (swallowed(stream_, q, total)) {
            p = q + 1;
            continue;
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
