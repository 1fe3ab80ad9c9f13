// SPDX-License-Identifier: MIT
// Frames as byte vectors, encoded by the library's own encoder, for tests
// that need well-formed frames as input rather than as the thing tested.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/frame.h"

namespace velmo::frame_bytes {

using bytes_t = std::vector<uint8_t>;

inline bytes_t encode(uint16_t command, const bytes_t& payload) {
    bytes_t out(payload.size() + frame_overhead);
    encode_frame(command, payload.empty() ? nullptr : payload.data(), static_cast<uint32_t>(payload.size()),
                 out.data());
    return out;
}

}  // namespace velmo::frame_bytes
