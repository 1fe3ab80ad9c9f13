// SPDX-License-Identifier: MIT
#include "timer/timer_service.h"

#include <chrono>
#include <cstddef>
#include <iterator>

namespace velmo {

timer_service_t::timer_service_t(timer_tick_t* tick, std::pmr::memory_resource* memory,
                                 int32_t first_id) noexcept
    : tick_(tick), next_id_(first_id == 0 ? 1 : first_id), timers_(memory), spare_(memory) {
    try {
        for (int i = 0; i < spare_entries; ++i) {
            spare_.emplace_back();
        }
    } catch (...) {
        // Fewer spares only means that arming a timer may allocate.
    }
}

timer_service_t::~timer_service_t() { stop(); }

bool timer_service_t::start() noexcept {
    running_.store(true);
    try {
        thread_ = std::thread(&timer_service_t::thread_body, this);
    } catch (...) {
        running_.store(false);
        return false;
    }
    return true;
}

void timer_service_t::stop() noexcept {
    running_.store(false);
    {
        // running is cleared first, so that a pass under way fires nothing
        // more; under the mutex the notice finds the thread either asleep
        // or yet to see running clear.
        const scoped_lock_t guard(mutex_);
        armed_.notify_one();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    const scoped_lock_t guard(mutex_);
    spare_.splice(spare_.end(), timers_);
    // A restarted thread begins a sleep of its own.
    asleep_ = false;
}

bool timer_service_t::take_entry_locked() noexcept {
    if (spare_.empty()) {
        try {
            spare_.emplace_back();
        } catch (...) {
            return false;
        }
    }
    timers_.splice(timers_.end(), spare_, spare_.begin());
    timers_.back() = entry_t{};
    return true;
}

int32_t timer_service_t::take_id_locked() noexcept {
    const int32_t id = free_timer_id(next_id_, timers_);
    next_id_ = timer_id_after(id);
    return id;
}

timer_service_t::entries_t::iterator timer_service_t::retire_locked(entries_t::iterator it) noexcept {
    const auto next = std::next(it);
    spare_.splice(spare_.end(), timers_, it);
    return next;
}

void timer_service_t::cancel_timer(int32_t id) {
    const scoped_lock_t guard(mutex_);
    for (entry_t& entry : timers_) {
        if (entry.id == id) {
            entry.cancelled = true;
        }
    }
}

void timer_service_t::wake_locked() {
    if (!asleep_) {
        // Not asleep: the thread finds the timer before it could sleep.
        return;
    }
    asleep_ = false;
    if (tick_ != nullptr) {
        tick_->awake();
    }
    armed_.notify_one();
}

bool timer_service_t::await_armed() {
    const scoped_lock_t guard(mutex_);
    while (running_.load() && timers_.empty()) {
        if (!asleep_) {
            asleep_ = true;
            if (tick_ != nullptr) {
                tick_->asleep();
            }
        }
        armed_.wait(mutex_);
    }
    return running_.load();
}

void timer_service_t::run_pass() {
    pass([] { return true; });
}

template <class KeepFiring>
void timer_service_t::pass(KeepFiring keep_firing) {
    const scoped_lock_t guard(mutex_);
    // Timers that targets add from on_timer go to the end and belong to the
    // passes after this one.
    size_t due = timers_.size();
    for (auto it = timers_.begin(); due > 0 && keep_firing(); --due) {
        it->remaining_ms -= tick_ms;
        if (it->remaining_ms < 0) {
            const entry_t fired = *it;
            it = retire_locked(it);
            fired.target->on_timer(fired.id);
        } else {
            ++it;
        }
    }
    for (auto it = timers_.begin(); it != timers_.end();) {
        it = it->cancelled ? retire_locked(it) : std::next(it);
    }
}

void timer_service_t::thread_body() {
    while (await_armed()) {
        if (tick_ != nullptr) {
            tick_->wait_tick();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(tick_ms));
        }
        pass([this] { return running_.load(); });
    }
}

}  // namespace velmo
