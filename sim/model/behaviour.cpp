// SPDX-License-Identifier: MIT
// The test-facing half of the model: behaviour and observation.
#include <utility>

#include "sim/model/device_model.h"

namespace sim {

// Changes how the model behaves and reads back what it has seen, with mutex_ held for each access
// to the shared state. Changes that can let a pending transfer finish release the lock first and
// then call notify(), which takes the same non-recursive mutex itself. Policies set here take
// effect later, when out() completes a frame.
void device_model_t::push_policy(policy_t policy) {
    std::lock_guard lock(mutex_);
    policies_.push_back(std::move(policy));
}

void device_model_t::set_default_policy(policy_t policy) {
    std::lock_guard lock(mutex_);
    default_policy_ = std::move(policy);
}

void device_model_t::clock_moved() { notify(); }

void device_model_t::inject_in(bytes_t chunk, std::chrono::milliseconds delay) {
    {
        std::lock_guard lock(mutex_);
        // The ready time is fixed now, from the model's clock, but the chunk joins the back of in_
        // and may still wait behind earlier ones.
        queue_in_locked(std::move(chunk), clock_() + delay);
    }
    notify();
}

void device_model_t::fail_out(int code, int count, int skip) {
    {
        std::lock_guard lock(mutex_);
        out_fault_ = {code, count, skip};
    }
    notify();
}

void device_model_t::fail_in(int code, int count, int skip) {
    {
        std::lock_guard lock(mutex_);
        in_fault_ = {code, count, skip};
    }
    notify();
}

void device_model_t::stall_out(bool stalled) {
    {
        std::lock_guard lock(mutex_);
        stalled_ = stalled;
    }
    notify();
}

void device_model_t::unplug() {
    {
        std::lock_guard lock(mutex_);
        unplugged_ = true;
    }
    notify();
}

void device_model_t::drop_in() {
    std::lock_guard lock(mutex_);
    // A partly taken front chunk goes too, without being added to in_sent_.
    in_.clear();
}

std::vector<received_frame_t> device_model_t::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

size_t device_model_t::frame_count() const {
    std::lock_guard lock(mutex_);
    return frames_.size();
}

bool device_model_t::wait_for_frames(size_t count, std::chrono::milliseconds within) const {
    std::unique_lock lock(mutex_);
    // The wait gives up mutex_, so that out() can add frames meanwhile. The limit runs in real
    // time, whatever clock the model was given.
    return frame_arrived_.wait_for(lock, within, [&] { return frames_.size() >= count; });
}

void device_model_t::clear_frames() {
    std::lock_guard lock(mutex_);
    frames_.clear();
}

size_t device_model_t::in_queued() const {
    std::lock_guard lock(mutex_);
    return in_.size();
}

size_t device_model_t::in_sent() const {
    std::lock_guard lock(mutex_);
    return in_sent_;
}

}  // namespace sim
