// SPDX-License-Identifier: MIT
// Keeps CreateDevice and DestroyDevice from overlapping any other export,
// as the library requires: host threads pass the gate around each call,
// the cycler closes it, waits until no call is under way, and opens it
// again. A closed gate stops newcomers, so the cycler is never starved.
#pragma once

#include <condition_variable>
#include <mutex>

namespace soak {

class gate_t {
public:
    void enter() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !closed_; });
        ++inside_;
    }
    void leave() {
        {
            std::lock_guard lock(mutex_);
            --inside_;
        }
        changed_.notify_all();
    }
    void close() {
        std::unique_lock lock(mutex_);
        closed_ = true;
        changed_.wait(lock, [this] { return inside_ == 0; });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            closed_ = false;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;  // with mutex_
    // Guarded by mutex_.
    bool closed_ = false;
    int inside_ = 0;
};

// One pass through the gate, for the scope of an export call.
class passage_t {
public:
    explicit passage_t(gate_t& gate) : gate_(gate) { gate_.enter(); }
    ~passage_t() { gate_.leave(); }
    passage_t(const passage_t&) = delete;
    passage_t& operator=(const passage_t&) = delete;

private:
    gate_t& gate_;
};

}  // namespace soak
