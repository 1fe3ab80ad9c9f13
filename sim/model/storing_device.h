// SPDX-License-Identifier: MIT
// The device that users of the simulation meet (the tool's --simulate, and
// hosts under `velmo simulate`): it echoes a command's payload behind a
// positive status, acknowledges blocks and stores the trains they make up,
// and misbehaves as a fault plan says.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/model/device_model.h"
#include "sim/model/fault_list.h"

namespace sim {

// The trains the device acknowledged, rebuilt from their blocks as a device
// would store them: the last image and the last firmware.
struct rebuilt_t {
    bytes_t image;
    bytes_t firmware;
};

class storing_device_t {
public:
    explicit storing_device_t(const fault_plan_t& plan) : plan_(plan) {}

    // The IN transfers that answer request. Runs inside the model, under
    // its lock (a policy_t::reply); takes only its own mutex.
    std::vector<bytes_t> answer(const received_frame_t& request);
    // A request that another device (a replayed one) acknowledged in this
    // one's place: kept as if this one had acknowledged it.
    void acknowledged(const received_frame_t& request);
    rebuilt_t rebuilt() const;

private:
    void store(uint16_t command, std::span<const uint8_t> payload);

    const fault_plan_t plan_;
    mutable std::mutex mutex_;
    // All below guarded by mutex_.
    uint64_t arrivals_ = 0;    // frames that arrived, copies sent again included
    uint64_t completed_ = 0;   // requests acknowledged
    bool image_open_ = false;  // an image train has begun and not ended
    rebuilt_t rebuilt_;
};

}  // namespace sim
