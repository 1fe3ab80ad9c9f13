// SPDX-License-Identifier: MIT
// A timer tick that a test opens pass by pass, so that timer logic runs
// deterministically on the real timer thread. Its time is the ticks let
// through: while the thread sleeps for want of a timer they go by without a
// pass, as real ticks would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "timer/timer_service.h"

namespace velmo {

class gated_tick_t final : public timer_tick_t {
public:
    // once_open: how long each tick lasts after open(), e.g. a real tick's
    // 20 ms so that a stopping engine still sees its timers expire.
    explicit gated_tick_t(std::chrono::milliseconds once_open = std::chrono::milliseconds(0),
                          std::chrono::seconds patience = std::chrono::seconds(60))
        : once_open_(once_open), patience_(patience) {}

    void wait_tick() override {
        std::unique_lock<std::mutex> lock(mutex_);
        come_to_rest_locked();
        changed_.wait(lock, [this] { return permits_ > 0 || open_; });
        at_rest_ = false;
        if (permits_ > 0) {
            --permits_;
            ++passed_;
            return;
        }
        lock.unlock();
        std::this_thread::sleep_for(once_open_);
    }
    // Ticks let through and not yet taken pass while the thread sleeps.
    void asleep() override {
        std::lock_guard<std::mutex> lock(mutex_);
        asleep_ = true;
        passed_ += permits_;
        permits_ = 0;
        come_to_rest_locked();
    }
    void awake() override {
        std::lock_guard<std::mutex> lock(mutex_);
        asleep_ = false;
    }

    // Lets one more tick through.
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        let_through_locked(1);
    }
    // Lets count ticks through; true once the last of them is over: its pass
    // made and the thread back at the gate, or the thread asleep (then the
    // ticks left pass without passes).
    bool run_passes(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        const int64_t target = passed_ + permits_ + count;
        let_through_locked(count);
        return changed_.wait_for(lock, patience_, [&] { return passed_ >= target && at_rest_; });
    }
    // Lets every later tick through, so that stop() can join and a failed
    // test cannot leave the thread blocked for the service's destructor.
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // True once the thread has come to rest count times in all: at the
    // gate or asleep.
    bool await_entered(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, patience_, [&] { return rests_ >= count; });
    }
    // True once the thread has gone to sleep for want of a timer (and not
    // been woken since).
    bool await_asleep() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, patience_, [&] { return asleep_; });
    }
    bool sleeping() {
        std::lock_guard<std::mutex> lock(mutex_);
        return asleep_;
    }
    int entered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return rests_;
    }
    // Ticks over so far, with or without their pass.
    int64_t passed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return passed_;
    }
    int released() {
        std::lock_guard<std::mutex> lock(mutex_);
        return released_;
    }

private:
    void come_to_rest_locked() {
        at_rest_ = true;
        ++rests_;
        changed_.notify_all();
    }
    void let_through_locked(int count) {
        released_ += count;
        if (asleep_) {
            passed_ += count;
        } else {
            permits_ += count;
        }
        changed_.notify_all();
    }

    const std::chrono::milliseconds once_open_;
    const std::chrono::seconds patience_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_. rests_: times the thread came to the gate or went
    // to sleep; at_rest_: it is at either and has taken no tick since.
    int rests_ = 0;
    bool at_rest_ = false;
    int permits_ = 0;
    int released_ = 0;
    int64_t passed_ = 0;
    bool asleep_ = false;
    bool open_ = false;
};

}  // namespace velmo
