#include "timer/timer_service.h"

#include <chrono>
#include <cstddef>
#include <iterator>

namespace velmo {

namespace {

constexpr int64_t ns_per_tick = int64_t{timer_service_t::tick_ms} * 1000000;

int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whole ticks only: the count must never run ahead of the time.
uint32_t ticks_between(int64_t from_ns, int64_t to_ns) {
    return static_cast<uint32_t>((to_ns - from_ns) / ns_per_tick);
}

}  // namespace

int64_t timer_tick_t::now_ns() { return steady_now_ns(); }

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
    if (asleep_since_ns_.load() != not_asleep) {
        end_sleep_locked();
    }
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

int64_t timer_service_t::now_ns() const { return tick_ != nullptr ? tick_->now_ns() : steady_now_ns(); }

uint32_t timer_service_t::passes() const noexcept {
    for (;;) {
        const uint32_t changes = sleep_changes_.load();
        const uint32_t made = passes_.load();
        const int64_t since = asleep_since_ns_.load();
        if (changes % 2 == 0 && sleep_changes_.load() == changes) {
            return since == not_asleep ? made : made + ticks_between(since, now_ns());
        }
    }
}

void timer_service_t::begin_sleep_locked() {
    sleep_changes_.fetch_add(1);
    asleep_since_ns_.store(now_ns());
    sleep_changes_.fetch_add(1);
}

void timer_service_t::end_sleep_locked() {
    sleep_changes_.fetch_add(1);
    passes_.fetch_add(ticks_between(asleep_since_ns_.load(), now_ns()));
    asleep_since_ns_.store(not_asleep);
    sleep_changes_.fetch_add(1);
}

void timer_service_t::wake_locked() {
    if (asleep_since_ns_.load() == not_asleep) {
        // Not asleep: the thread finds the timer before it could sleep.
        return;
    }
    end_sleep_locked();
    if (tick_ != nullptr) {
        tick_->awake();
    }
    armed_.notify_one();
}

bool timer_service_t::await_armed() {
    const scoped_lock_t guard(mutex_);
    while (running_.load() && timers_.empty()) {
        if (asleep_since_ns_.load() == not_asleep) {
            // The time first: the tick may count what it drops as slept.
            begin_sleep_locked();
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
    passes_.fetch_add(1);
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
