#include "timer/timer_service.h"

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace velmo {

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
    if (thread_.joinable()) {
        thread_.join();
    }
    const scoped_lock_t guard(mutex_);
    timers_.clear();
    cancellations_.clear();
}

int32_t timer_service_t::take_id_locked() noexcept {
    const int32_t id = next_id_;
    next_id_ = next_id_ == INT32_MAX ? INT32_MIN : next_id_ + 1;
    if (next_id_ == 0) {
        next_id_ = 1;
    }
    return id;
}

void timer_service_t::cancel_timer(int32_t id) {
    const scoped_lock_t guard(mutex_);
    cancellations_.push_back(id);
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
            it = timers_.erase(it);
            fired.target->on_timer(fired.id);
        } else {
            ++it;
        }
    }
    for (const int32_t id : cancellations_) {
        const auto found = std::find_if(timers_.begin(), timers_.end(),
                                        [id](const entry_t& entry) { return entry.id == id; });
        if (found != timers_.end()) {
            timers_.erase(found);
        }
    }
    cancellations_.clear();
}

void timer_service_t::thread_body() {
    while (running_.load()) {
        if (tick_ != nullptr) {
            tick_->wait_tick();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(tick_ms));
        }
        pass([this] { return running_.load(); });
    }
}

}  // namespace velmo
