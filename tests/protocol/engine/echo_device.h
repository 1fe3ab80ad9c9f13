// SPDX-License-Identifier: MIT
// A device whose answer carries the first byte of its request's payload: a
// token that says which request an answer belongs to, so a test can tell
// a completion that carries another request's answer.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/libusb01/control.h"

namespace velmo::engine_test {

inline std::vector<uint8_t> echo_of(uint16_t command, uint8_t token) {
    return sim::make_response(command, 0x01, std::vector<uint8_t>{token});
}

inline sim::policy_t echo() {
    return sim::policy_t::reply([](const sim::received_frame_t& request) {
        return std::vector<std::vector<uint8_t>>{echo_of(request.command, request.payload()[0])};
    });
}

}  // namespace velmo::engine_test
