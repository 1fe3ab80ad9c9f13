// SPDX-License-Identifier: MIT
// Reproducible payloads for trains and round trips: the same seed gives the
// same bytes on every platform, so a failing size can be rerun as it failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace test_data {

inline std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes) {
        byte = static_cast<uint8_t>(random());
    }
    return bytes;
}

}  // namespace test_data
