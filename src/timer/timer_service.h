// One-shot timers counted down in passes of a 20 ms tick on a thread of the
// service's own. A timer of d ms fires in pass d / 20 + 1 after it was added.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory_resource>
#include <thread>

#include "lock_annotations.h"

namespace velmo {

class timer_handler_t {
public:
    // Called on the timer thread with the service's mutex held: must return
    // promptly and must not wait for a thread that may want that mutex.
    virtual void on_timer(int32_t id) = 0;

protected:
    // Targets are never destroyed through this interface.
    ~timer_handler_t() = default;
};

// What the timer thread waits for between passes: 20 ms of sleep, unless a
// test drives the passes itself.
class timer_tick_t {
public:
    virtual ~timer_tick_t() = default;
    virtual void wait_tick() = 0;
};

// The id after id: wraps over the whole signed 32-bit range, skipping 0,
// which means "no timer".
constexpr int32_t timer_id_after(int32_t id) noexcept {
    const int32_t next = id == INT32_MAX ? INT32_MIN : id + 1;
    return next == 0 ? 1 : next;
}

// The first id from candidate on that is neither 0 nor the id of one of
// the timers in alive (anything whose elements have an id).
template <class Timers>
int32_t free_timer_id(int32_t candidate, const Timers& alive) noexcept {
    int32_t id = candidate == 0 ? 1 : candidate;
    for (auto it = alive.begin(); it != alive.end();) {
        if (it->id == id) {
            id = timer_id_after(id);
            it = alive.begin();
        } else {
            ++it;
        }
    }
    return id;
}

class timer_service_t {
public:
    static constexpr int32_t tick_ms = 20;
    // Entries set aside when the service is built: the engine rarely holds
    // more than a few timers at once, so it seldom allocates afterwards.
    static constexpr int spare_entries = 8;

    // tick null: real 20 ms sleeps. A given tick is not owned. memory: where
    // the entries come from (not owned). first_id: the first id handed out.
    explicit timer_service_t(timer_tick_t* tick = nullptr,
                             std::pmr::memory_resource* memory = std::pmr::new_delete_resource(),
                             int32_t first_id = 1) noexcept;
    ~timer_service_t();
    timer_service_t(const timer_service_t&) = delete;
    timer_service_t& operator=(const timer_service_t&) = delete;

    // Sets running and starts the timer thread; false if it could not start.
    bool start() noexcept;
    // Clears running, joins the thread (after its sleep and one last pass,
    // which fires nothing) and drops every timer and cancellation.
    void stop() noexcept;
    bool running() const noexcept { return running_.load(); }

    // Ids are never 0 and never those of a timer still alive, also once they
    // have wrapped (after 2^32 - 1 timers). 0 when no entry could be had:
    // no timer was added. An entry is allocated only when every one used
    // before is still alive, and a failed allocation throws nothing.
    int32_t add_timer(int32_t delay_ms, timer_handler_t* target) {
        return add_timer(delay_ms, target, [](int32_t) {});
    }
    // The same, handing the new id to publish under the service's mutex,
    // before any pass can fire the timer; publish is not called for 0.
    template <class Publish>
    int32_t add_timer(int32_t delay_ms, timer_handler_t* target, Publish&& publish);
    // Deferred: carried out at the end of the next pass, after its expiries.
    // Allocates nothing.
    void cancel_timer(int32_t id);

    // Passes made so far (wrapping). A timer of d ms added when this reads p
    // fires in pass p + d / 20 + 1, so the engine measures spans in passes
    // with it, on the same clock as its timers.
    uint32_t passes() const noexcept { return passes_.load(); }

    // One pass: count every timer down by a tick, fire the expired ones in
    // the order they were added, then carry out the pending cancellations.
    // The timer thread makes one per tick (and fires nothing once running is
    // clear); tests call it to make passes without a thread or a clock.
    // Allocates nothing.
    void run_pass();

private:
    struct entry_t {
        int32_t id = 0;
        int32_t remaining_ms = 0;
        timer_handler_t* target = nullptr;
        bool cancelled = false;
    };
    using entries_t = std::pmr::list<entry_t>;

    template <class KeepFiring>
    void pass(KeepFiring keep_firing);
    // Puts a cleared entry at the end of timers_; false when none could be
    // had.
    bool take_entry_locked() noexcept VELMO_REQUIRES(mutex_);
    int32_t take_id_locked() noexcept VELMO_REQUIRES(mutex_);
    // Moves the entry at it to the spare ones; returns the entry after it.
    entries_t::iterator retire_locked(entries_t::iterator it) noexcept VELMO_REQUIRES(mutex_);
    void thread_body();

    timer_tick_t* const tick_;
    // Recursive so that a target may add or cancel timers from on_timer.
    // Nesting: a pass holds it while each on_timer runs, so whatever lock a
    // target takes there nests inside it (the engine's: tx_wake_'s event
    // mutex). Nothing else is taken under it, and it is never taken under
    // another lock.
    recursive_mutex_t mutex_;
    int32_t next_id_ VELMO_GUARDED_BY(mutex_);
    // Alive timers in the order they were added, cancelled ones until the
    // end of the next pass.
    entries_t timers_ VELMO_GUARDED_BY(mutex_);
    // Entries of timers that fired or were cancelled, kept for reuse so that
    // arming a timer need not allocate.
    entries_t spare_ VELMO_GUARDED_BY(mutex_);
    std::atomic<bool> running_{false};
    // Written in each pass, under mutex_; read without it.
    std::atomic<uint32_t> passes_{0};
    // Touched only by the thread that starts and stops the service.
    std::thread thread_;
};

template <class Publish>
int32_t timer_service_t::add_timer(int32_t delay_ms, timer_handler_t* target, Publish&& publish) {
    const scoped_lock_t guard(mutex_);
    if (!take_entry_locked()) {
        return 0;
    }
    entry_t& entry = timers_.back();
    entry.id = take_id_locked();
    entry.remaining_ms = delay_ms;
    entry.target = target;
    publish(entry.id);
    return entry.id;
}

}  // namespace velmo
