// SPDX-License-Identifier: MIT
// A second reading of Intel HEX text into a 128 KiB image, written plainly
// from the loader's rules and not from its code, so that the fuzz targets
// can compare the two on every input.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace hex_oracle {

struct reading_t {
    bool loaded = false;
    // Meaningful only when loaded.
    std::vector<uint8_t> image;
    uint32_t extent_end = 0;
    // When not loaded: the line that made the load fail, counted from 1.
    uint32_t failed_line = 0;
};

reading_t read(std::string_view text);

}  // namespace hex_oracle
