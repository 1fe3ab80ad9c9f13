// Auto-reset event: a set that finds no waiter stays pending and releases
// the next wait at once; several sets before one wait release it once.
#pragma once

#include <condition_variable>
#include <mutex>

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

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool signalled_ = false;  // guarded by mutex_
};
