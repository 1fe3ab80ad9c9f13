// SPDX-License-Identifier: MIT
// Bytes the soak's device puts on the wire besides its answers, and the
// seeded draws that choose them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "sim/model/device_model.h"

namespace soak {

using sim::bytes_t;

// A number in [low, high], both included.
template <class Int>
Int draw(std::mt19937_64& rng, Int low, Int high) {
    return std::uniform_int_distribution<Int>(low, high)(rng);
}
inline bool chance(std::mt19937_64& rng, double p) { return std::bernoulli_distribution(p)(rng); }

// A generator for one purpose, from the run's seed: the same seed and
// purpose give the same draws.
std::mt19937_64 stream(uint64_t seed, uint64_t purpose, uint64_t index = 0);

// count bytes that hold no 0x1B, so no sync pair can form in them or
// with what follows.
bytes_t junk(std::mt19937_64& rng, size_t count);
// A sync pair with a length field of 64 KiB or more, and a command word:
// the head of a frame that never completes.
bytes_t stray_sync(std::mt19937_64& rng);
// A sync pair and a length field alone, as junk can hold them.
bytes_t false_sync_head(uint32_t length);

// Whether bytes hold a sync pair, or end in the 0x1B that may start one.
bool may_hold_sync(std::span<const uint8_t> bytes);
// Whether a host would take frame (from its sync pair) as positive.
bool would_pass(std::span<const uint8_t> frame);
// frame with its head kept and a wrong checksum, and no sync pair behind
// its head but its own: a false frame, not one that swallowed the start of
// another. Sync pairs in the payload are broken up, so it ends whatever
// the frame holds.
bytes_t damaged(std::mt19937_64& rng, bytes_t frame);

// Cuts bytes into count pieces at random places. No piece is a multiple
// of 16384 bytes long unless aligned pieces are allowed: libusb 0.1 loses
// such a transfer when it reads more than one URB's worth.
std::vector<bytes_t> cut(std::mt19937_64& rng, const bytes_t& bytes, size_t count, bool allow_aligned);

inline constexpr size_t urb_size = 16384;

}  // namespace soak
