// SPDX-License-Identifier: MIT
// A recorded device played back: the simulated device answers as the device
// of a capture did, so that a failure seen once on a real bench can be run
// again against the library.
#pragma once

#include <chrono>
#include <functional>
#include <span>

#include "sim/model/device_model.h"

namespace sim {

// One bulk transfer as a capture holds it, in order of completion.
struct recorded_transfer_t {
    bool in = false;
    // When it completed, on whatever clock the capture kept.
    std::chrono::microseconds time{0};
    bytes_t bytes;  // OUT: what reached the device; IN: what the device sent
};

// The device of the capture as a policy. The OUT bytes are cut into request
// frames as the model cuts them; every IN transfer that brought bytes belongs
// to the request frame that arrived last before it. The n-th copy of a
// request (the same bytes, down to the checksum) is then answered with the
// IN transfers that followed the n-th copy in the capture, byte for byte,
// junk included, each as long after the request as it came there. A request
// the capture never saw, or saw fewer times, gets silence. accepted, when
// given, is told of each request so answered with a positive response
// (checksum right, status bit 0 set); it runs inside out(), under the
// model's lock, and must not call the model.
using accepted_fn_t = std::function<void(const received_frame_t& request)>;
policy_t replay_policy(std::span<const recorded_transfer_t> transfers, accepted_fn_t accepted = {});

}  // namespace sim
