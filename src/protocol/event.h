// SPDX-License-Identifier: MIT
// Auto-reset event: a set that finds no waiter stays pending and releases
// the next wait at once; several sets before one wait release it once.
#pragma once

#include <chrono>
#include <condition_variable>

#include "lock_annotations.h"

namespace velmo {

// Its mutex is the innermost lock of the engine: it is taken inside the
// timer service's mutex (the engine's on_timer sets tx_wake_ during a pass)
// and never holds another lock.
class auto_reset_event_t {
public:
    void set() {
        {
            const scoped_lock_t guard(mutex_);
            signalled_ = true;
        }
        wake_.notify_one();
    }

    void wait() {
        unique_lock_t lock(mutex_);
        while (!signalled_) {
            lock.wait(wake_);
        }
        signalled_ = false;
    }

    // Forgets a pending set.
    void reset() {
        const scoped_lock_t guard(mutex_);
        signalled_ = false;
    }

    // False when the time ran out unsignalled.
    bool wait_for(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        unique_lock_t lock(mutex_);
        while (!signalled_ && lock.wait_until(wake_, deadline)) {
        }
        const bool signalled = signalled_;
        signalled_ = false;
        return signalled;
    }

private:
    mutex_t mutex_;
    std::condition_variable wake_;  // with mutex_
    bool signalled_ VELMO_GUARDED_BY(mutex_) = false;
};

}  // namespace velmo
