// One-shot timers counted down in passes of a 20 ms tick on a thread of the
// service's own. A timer of d ms fires in pass d / 20 + 1 after it was added.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <thread>
#include <vector>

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

class timer_service_t {
public:
    static constexpr int32_t tick_ms = 20;

    // tick null: real 20 ms sleeps. A given tick is not owned.
    explicit timer_service_t(timer_tick_t* tick = nullptr) noexcept : tick_(tick) {}
    ~timer_service_t();
    timer_service_t(const timer_service_t&) = delete;
    timer_service_t& operator=(const timer_service_t&) = delete;

    // Sets running and starts the timer thread; false if it could not start.
    bool start() noexcept;
    // Clears running, joins the thread (after its sleep and one last pass,
    // which fires nothing) and drops every timer and cancellation.
    void stop() noexcept;
    bool running() const noexcept { return running_.load(); }

    // Ids start at 1 and are never reused while the service lives (they
    // wrap, skipping 0, only after 2^32 - 1 timers).
    int32_t add_timer(int32_t delay_ms, timer_handler_t* target) {
        return add_timer(delay_ms, target, [](int32_t) {});
    }
    // The same, handing the new id to publish under the service's mutex,
    // before any pass can fire the timer.
    template <class Publish>
    int32_t add_timer(int32_t delay_ms, timer_handler_t* target, Publish&& publish);
    // Deferred: carried out at the end of the next pass, after its expiries.
    void cancel_timer(int32_t id);

    // One pass: count every timer down by a tick, fire the expired ones in
    // the order they were added, then carry out the pending cancellations.
    // The timer thread makes one per tick (and fires nothing once running is
    // clear); tests call it to make passes without a thread or a clock.
    void run_pass();

private:
    struct entry_t {
        int32_t id;
        int32_t remaining_ms;
        timer_handler_t* target;
    };

    template <class KeepFiring>
    void pass(KeepFiring keep_firing);
    int32_t take_id_locked() noexcept VELMO_REQUIRES(mutex_);
    void thread_body();

    timer_tick_t* const tick_;
    // Recursive so that a target may add or cancel timers from on_timer.
    // Nesting: a pass holds it while each on_timer runs, so whatever lock a
    // target takes there nests inside it (the engine's: tx_wake_'s event
    // mutex). Nothing else is taken under it, and it is never taken under
    // another lock.
    recursive_mutex_t mutex_;
    int32_t next_id_ VELMO_GUARDED_BY(mutex_) = 1;
    std::list<entry_t> timers_ VELMO_GUARDED_BY(mutex_);
    std::vector<int32_t> cancellations_ VELMO_GUARDED_BY(mutex_);
    std::atomic<bool> running_{false};
    // Touched only by the thread that starts and stops the service.
    std::thread thread_;
};

template <class Publish>
int32_t timer_service_t::add_timer(int32_t delay_ms, timer_handler_t* target, Publish&& publish) {
    const scoped_lock_t guard(mutex_);
    const int32_t id = take_id_locked();
    timers_.push_back(entry_t{id, delay_ms, target});
    publish(id);
    return id;
}

}  // namespace velmo
