// SPDX-License-Identifier: MIT
#include "wire.h"

#include <algorithm>

namespace soak {
namespace {

// Makes the seeded noise and broken frames, and judges whether bytes could be taken for a frame.
// Filler comes from junk, which leaves out the first sync byte, so it cannot start a pair by
// itself. Each draw advances the generator passed in, so the order of calls decides the bytes as
// much as the seed does. cut only splits a finished buffer and keeps its contents and order.
constexpr uint8_t sync_1 = 0x1B;
constexpr uint8_t sync_2 = 0xFD;

uint64_t splitmix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

void put_length(bytes_t& out, uint32_t length) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(length >> (8 * i)));
    }
}

}  // namespace

std::mt19937_64 stream(uint64_t seed, uint64_t purpose, uint64_t index) {
    // Mixing after each step makes purpose and index count separately: a plain XOR of the three
    // would give purpose 1, index 2 the same generator as purpose 2, index 1.
    return std::mt19937_64(splitmix(splitmix(splitmix(seed) ^ purpose) ^ index));
}

bytes_t junk(std::mt19937_64& rng, size_t count) {
    bytes_t bytes(count);
    for (uint8_t& byte : bytes) {
        // Drawing one of 255 values and moving those from 0x1B up by one keeps the rest equally
        // likely: 0x1A stays, 0x1B becomes 0x1C, 254 becomes 255. 0xFD remains possible, so junk
        // placed after a 0x1B can still complete a pair.
        byte = static_cast<uint8_t>(draw<unsigned>(rng, 0, 254));
        if (byte >= sync_1) {
            ++byte;  // 0x1C..0xFF: 0x1B never appears
        }
    }
    return bytes;
}

bytes_t stray_sync(std::mt19937_64& rng) {
    bytes_t bytes{sync_1, sync_2};
    put_length(bytes, draw<uint32_t>(rng, 65536, 1048568));
    bytes.push_back(static_cast<uint8_t>(draw<unsigned>(rng, 0, 255)));
    // The zero high byte of the command word keeps a 0x1B in the low byte from pairing with
    // whatever follows.
    bytes.push_back(0x00);
    return bytes;
}

bytes_t false_sync_head(uint32_t length) {
    bytes_t bytes{sync_1, sync_2};
    put_length(bytes, length);
    return bytes;
}

bool may_hold_sync(std::span<const uint8_t> bytes) {
    // Written as i + 1 < size because size - 1 would wrap around on empty input.
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == sync_1 && bytes[i + 1] == sync_2) {
            return true;
        }
    }
    return !bytes.empty() && bytes.back() == sync_1;
}

bool would_pass(std::span<const uint8_t> frame) {
    constexpr size_t status_at = 8;
    if (frame.size() <= status_at) {
        return false;  // the host reads a status beyond the frame as 0
    }
    // The checksum is stored low byte first, so final bytes 34 12 read as 0x1234. The length check
    // above also keeps size - 2 from wrapping.
    const auto stored = static_cast<uint16_t>(frame[frame.size() - 2] | frame[frame.size() - 1] << 8);
    return sim::crc16(frame.first(frame.size() - 2)) == stored && (frame[status_at] & 1U) != 0;
}

bytes_t damaged(std::mt19937_64& rng, bytes_t frame) {
    constexpr size_t head_size = 8;  // sync pair, length, command word
    const size_t checksum_at = frame.size() - 2;
    for (size_t i = head_size; i < checksum_at; ++i) {
        if (frame[i - 1] == sync_1 && frame[i] == sync_2) {
            frame[i] = junk(rng, 1).front();
        }
    }
    // Neither checksum byte can pair with its neighbour, nor end in a 0x1B.
    const auto checksum_byte = [&rng] {
        const uint8_t byte = junk(rng, 1).front();
        return byte == sync_2 ? uint8_t{0} : byte;
    };
    // Taken after the payload loop, since the checksum has to be wrong for the bytes as they now
    // stand.
    const uint16_t right = sim::crc16(std::span<const uint8_t>(frame).first(checksum_at));
    frame[checksum_at] = checksum_byte();
    frame[checksum_at + 1] = checksum_byte();
    if ((frame[checksum_at] | frame[checksum_at + 1] << 8) == right) {
        // The two draws can hit the right checksum by chance. Changing the high byte to 0, or to 1
        // if it was 0, makes it differ without bringing in a sync byte.
        frame[checksum_at + 1] = frame[checksum_at + 1] == 0 ? 1 : 0;
    }
    return frame;
}

// Draws new cut points until the piece sizes are acceptable. Equal points merge, so there may be
// fewer pieces than count; a buffer no longer than count stays whole, and an empty one gives no
// pieces. Without allow_aligned, a length that is a multiple of urb_size needs a count of at least
// 2, as a single piece would come out the same on every attempt.
std::vector<bytes_t> cut(std::mt19937_64& rng, const bytes_t& bytes, size_t count, bool allow_aligned) {
    for (;;) {
        std::vector<size_t> points{0, bytes.size()};
        for (size_t i = 1; i < count && bytes.size() > count; ++i) {
            points.push_back(draw<size_t>(rng, 1, bytes.size() - 1));
        }
        std::sort(points.begin(), points.end());
        points.erase(std::unique(points.begin(), points.end()), points.end());
        std::vector<bytes_t> pieces;
        bool fits = true;
        for (size_t i = 0; i + 1 < points.size(); ++i) {
            pieces.emplace_back(bytes.begin() + static_cast<ptrdiff_t>(points[i]),
                                bytes.begin() + static_cast<ptrdiff_t>(points[i + 1]));
            fits = fits && (allow_aligned || pieces.back().size() % urb_size != 0);
        }
        if (fits) {
            return pieces;
        }
    }
}

}  // namespace soak
