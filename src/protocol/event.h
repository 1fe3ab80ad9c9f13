// Auto-reset event: a set that finds no waiter stays pending and releases
// the next wait at once; several sets before one wait release it once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velmo {

class auto_reset_event_t {
public:
    void set() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            signalled_ = true;
        }
        wake_.notify_one();
    }

    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return signalled_; });
        signalled_ = false;
    }

    // Forgets a pending set.
    void reset() {
        std::lock_guard<std::mutex> guard(mutex_);
        signalled_ = false;
    }

    // False when the time ran out unsignalled.
    bool wait_for(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool signalled = wake_.wait_for(lock, limit, [this] { return signalled_; });
        signalled_ = false;
        return signalled;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool signalled_ = false;  // guarded by mutex_
};

}  // namespace velmo
