// SPDX-License-Identifier: MIT
#include "sim/usbfs/wake_timer.h"

namespace sim::usbfs {

wake_timer_t::wake_timer_t(std::function<void()> fire) : fire_(std::move(fire)), thread_([this] { run(); }) {}

void wake_timer_t::arm(time_point_t due) {
    {
        std::lock_guard lock(mutex_);
        if (due_ && *due_ <= due) {
            return;
        }
        due_ = due;
    }
    changed_.notify_one();
}

// The thread is not woken: at the old time it finds nothing due and waits
// on. The core cancels after nearly every request, and a wake for each
// would cost more than one stale wake per cancelled time.
void wake_timer_t::cancel() {
    std::lock_guard lock(mutex_);
    due_.reset();
}

void wake_timer_t::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void wake_timer_t::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!due_) {
            changed_.wait(lock);
            continue;
        }
        const time_point_t due = *due_;
        if (changed_.wait_until(lock, due) == std::cv_status::no_timeout) {
            continue;  // re-armed earlier, or stopping: look again
        }
        if (due_ != due) {
            continue;
        }
        due_.reset();
        lock.unlock();
        fire_();
        lock.lock();
    }
}

}  // namespace sim::usbfs
