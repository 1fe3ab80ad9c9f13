// A one-shot wake on the ioctl worker's main context, re-armable to an
// earlier time. Not thread-safe: the caller serialises (the device's mutex).
#pragma once

#include <glib.h>

#include <memory>

#include "sim/model/device_model.h"

namespace sim::usbfs {

class core_t;

class wake_timer_t {
public:
    wake_timer_t() = default;
    wake_timer_t(const wake_timer_t&) = delete;
    wake_timer_t& operator=(const wake_timer_t&) = delete;
    ~wake_timer_t() { cancel(); }

    // Calls core.on_wake() on context at due, unless a wake no later than
    // due is armed already.
    void arm(GMainContext* context, time_point_t due, std::weak_ptr<core_t> core);
    // Called by the wake with the source that fired: forgets it if current.
    void fired(GSource* source);
    void cancel();

private:
    GSource* source_ = nullptr;
    time_point_t due_{};
};

}  // namespace sim::usbfs
