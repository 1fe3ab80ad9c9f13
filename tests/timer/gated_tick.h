// A timer tick that a test opens pass by pass, so that timer logic runs
// deterministically on the real timer thread.
#pragma once

#include <chrono>
#include <condition_variable>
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
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return permits_ > 0 || open_; });
        if (permits_ > 0) {
            --permits_;
            return;
        }
        lock.unlock();
        std::this_thread::sleep_for(once_open_);
    }

    // Lets one more tick through.
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++permits_;
        ++released_;
        changed_.notify_all();
    }
    // Lets count passes happen; true once the last of them is over (the
    // thread is back at the gate).
    bool run_passes(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        const int target = entered_ + count;
        permits_ += count;
        released_ += count;
        changed_.notify_all();
        return changed_.wait_for(lock, patience_, [&] { return entered_ >= target; });
    }
    // Lets every later tick through, so that stop() can join and a failed
    // test cannot leave the thread blocked for the service's destructor.
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // True once the thread has entered wait_tick count times in all.
    bool await_entered(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, patience_, [&] { return entered_ >= count; });
    }
    int entered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return entered_;
    }
    int released() {
        std::lock_guard<std::mutex> lock(mutex_);
        return released_;
    }

private:
    const std::chrono::milliseconds once_open_;
    const std::chrono::seconds patience_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_.
    int entered_ = 0;
    int permits_ = 0;
    int released_ = 0;
    bool open_ = false;
};

}  // namespace velmo
