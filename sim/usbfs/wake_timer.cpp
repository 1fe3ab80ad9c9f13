#include "sim/usbfs/wake_timer.h"

#include <chrono>

#include "sim/usbfs/core.h"

namespace sim::usbfs {

void wake_timer_t::arm(GMainContext* context, time_point_t due, std::weak_ptr<core_t> core) {
    if (source_ != nullptr && due_ <= due) {
        return;
    }
    cancel();
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
    source_ = g_timeout_source_new(static_cast<guint>(std::max<int64_t>(wait.count(), 0)));
    due_ = due;
    g_source_set_callback(
        source_,
        [](gpointer data) -> gboolean {
            if (const auto target = static_cast<std::weak_ptr<core_t>*>(data)->lock()) {
                target->on_timer(g_main_current_source());
            }
            return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<core_t>(std::move(core)),
        [](gpointer data) { delete static_cast<std::weak_ptr<core_t>*>(data); });
    g_source_attach(source_, context);
}

void wake_timer_t::fired(GSource* source) {
    if (source == source_) {
        g_source_unref(source_);
        source_ = nullptr;
    }
}

void wake_timer_t::cancel() {
    if (source_ != nullptr) {
        g_source_destroy(source_);
        g_source_unref(source_);
        source_ = nullptr;
    }
}

}  // namespace sim::usbfs
