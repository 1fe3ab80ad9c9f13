// SPDX-License-Identifier: MIT
// A one-shot wake at a steady-clock time, re-armable to an earlier one.
//
// A thread of its own waits for the time, so the wake comes within
// microseconds of it: usbfs reports a node writable the moment one of its
// URBs completes, and libusb 0.1 waits for that in select() calls of 1 ms.
// The ioctl worker's main loop rounds its timeouts up to whole
// milliseconds, which would let every such wait run to its end.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "sim/model/device_model.h"

namespace sim::usbfs {

class wake_timer_t {
public:
    // fire runs on the timer's thread, with no lock of the timer held.
    explicit wake_timer_t(std::function<void()> fire);
    wake_timer_t(const wake_timer_t&) = delete;
    wake_timer_t& operator=(const wake_timer_t&) = delete;
    ~wake_timer_t() { stop(); }

    // Fires at due, unless a wake no later than due is armed already.
    // Thread-safe, as is cancel().
    void arm(time_point_t due);
    void cancel();
    // Ends the thread; after it returns, fire never runs again.
    void stop();

private:
    void run();

    const std::function<void()> fire_;
    std::mutex mutex_;
    std::condition_variable changed_;  // with mutex_, when armed earlier and at stop
    std::optional<time_point_t> due_;  // guarded by mutex_
    bool stopping_ = false;            // guarded by mutex_
    std::thread thread_;               // last: it starts once the rest is set up
};

}  // namespace sim::usbfs
