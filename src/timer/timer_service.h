// SPDX-License-Identifier: MIT
// One-shot timers counted down in passes of a 20 ms tick on a thread of the
// service's own. A timer of d ms fires in pass d / 20 + 1 after it was added.
// The tick runs only while a timer is armed: with none, the thread sleeps
// until add_timer wakes it, and the passes run every 20 ms from that moment,
// so an open connection with nothing to do costs no wake-ups here.
#pragma once

#include <atomic>
#include <condition_variable>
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
    // The thread goes to sleep for want of a timer, and add_timer wakes it:
    // no wait_tick comes in between. Both come with the service's mutex
    // held, so they must return promptly and take no lock that is held
    // while the service's is taken.
    virtual void asleep() {}
    virtual void awake() {}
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

    // Sets running and starts the timer thread, which sleeps until the first
    // timer is armed; false if it could not start.
    bool start() noexcept;
    // Clears running, joins the thread and drops every timer and
    // cancellation. A thread asleep for want of a timer ends at once; one
    // that ticks ends after its tick and one last pass, which fires nothing.
    void stop() noexcept;
    bool running() const noexcept { return running_.load(); }

    // Ids are never 0 and never those of a timer still alive, also once they
    // have wrapped (after 2^32 - 1 timers). 0 when no entry could be had:
    // no timer was added. An entry is allocated only when every one used
    // before is still alive, and a failed allocation throws nothing. The
    // first timer armed wakes the sleeping thread: its first pass comes one
    // tick later.
    int32_t add_timer(int32_t delay_ms, timer_handler_t* target) {
        return add_timer(delay_ms, target, [](int32_t) {});
    }
    // The same, handing the new id to publish under the service's mutex,
    // before any pass can fire the timer; publish is not called for 0.
    template <class Publish>
    int32_t add_timer(int32_t delay_ms, timer_handler_t* target, Publish&& publish);
    // Deferred: carried out at the end of the next pass, after its expiries;
    // the thread goes to sleep after that pass if no timer is left.
    // Allocates nothing.
    void cancel_timer(int32_t id);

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
    // The first timer has been armed: wakes the thread, if it sleeps.
    void wake_locked() VELMO_REQUIRES(mutex_);
    // Returns once a timer is armed (at once if one is): true, or false when
    // the service stops.
    bool await_armed();
    void thread_body();

    timer_tick_t* const tick_;
    // Recursive so that a target may add or cancel timers from on_timer.
    // Nesting: a pass holds it while each on_timer runs, so whatever lock a
    // target takes there nests inside it (the engine's: tx_wake_'s event
    // mutex); so does whatever the tick takes in asleep and awake (a test's
    // gate). Nothing else is taken under it, and it is never taken under
    // another lock.
    recursive_mutex_t mutex_;
    int32_t next_id_ VELMO_GUARDED_BY(mutex_);
    // Alive timers in the order they were added, cancelled ones until the
    // end of the next pass.
    entries_t timers_ VELMO_GUARDED_BY(mutex_);
    // Entries of timers that fired or were cancelled, kept for reuse so that
    // arming a timer need not allocate.
    entries_t spare_ VELMO_GUARDED_BY(mutex_);
    // The thread sleeps on it, with mutex_, while timers_ is empty; notified
    // under mutex_ when the first timer is armed and when stop begins, so no
    // wake-up falls between the thread's look at timers_ and its sleep.
    std::condition_variable_any armed_;
    // The thread sleeps for want of a timer and has not been woken since.
    bool asleep_ VELMO_GUARDED_BY(mutex_) = false;
    std::atomic<bool> running_{false};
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
    if (timers_.size() == 1) {
        // Before the id is published: whoever sees it sees the tick running.
        wake_locked();
    }
    publish(entry.id);
    return entry.id;
}

}  // namespace velmo
