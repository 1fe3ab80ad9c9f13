// SPDX-License-Identifier: MIT
// What the soak sends as trains: images, and firmware as a host hands it
// over (Intel HEX text) with what the library makes of it (the image from
// offset 0 to the end of its last 256-byte page holding data, unloaded
// bytes 0xFF), which is what the device must get.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sim/model/device_model.h"

namespace soak {

struct firmware_t {
    std::string text;
    sim::bytes_t staged;
};

inline constexpr size_t block_size = 1024;

// A train's size, up to max_size: a whole number of blocks now and then,
// and never a last block too short for its tag.
size_t train_size(std::mt19937_64& rng, size_t max_size);
// Writes a tag made from id and the block's index over the first 8 bytes
// of each 1024-byte block, so that no two blocks of a run are alike (for
// sizes from train_size).
void tag_blocks(sim::bytes_t& bytes, uint64_t id);

// Up to max_size bytes of data from offset 0, with gaps left unloaded,
// its blocks tagged. Records of 16 or 32 bytes,
// LF or CR LF, and now and then padding behind the last line feed.
firmware_t make_firmware(std::mt19937_64& rng, uint64_t id, size_t max_size);

// The tokens of the frames a train of source becomes, first to last.
std::vector<sim::token_t> block_tokens(const sim::bytes_t& source, uint16_t first, uint16_t middle,
                                       uint16_t last, uint16_t lone);

}  // namespace soak
