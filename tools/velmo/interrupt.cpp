// SPDX-License-Identifier: MIT
#include "interrupt.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>

namespace velmo::tool {
namespace {

using steady_clock_t = std::chrono::steady_clock;

constexpr std::chrono::milliseconds one_signal{100};

struct watch_t {
    std::mutex mutex;
    std::function<void()> handler;       // guarded by mutex
    int signal = 0;                      // guarded by mutex; the first taken
    steady_clock_t::time_point first{};  // guarded by mutex
};

// Never destroyed: a signal may come while static objects end.
watch_t& watch() {
    static auto* instance = new watch_t;
    return *instance;
}

exit_code_t code_for(int signal) { return static_cast<exit_code_t>(128 + signal); }

}  // namespace

void interrupt_arrived(int signal) {
    watch_t& state = watch();
    std::function<void()> handler;
    {
        const std::lock_guard lock(state.mutex);
        const auto now = steady_clock_t::now();
        if (state.signal != 0 && now - state.first < one_signal) {
            return;
        }
        if (!state.handler || state.signal != 0) {
            std::_Exit(code_for(signal));
        }
        state.signal = signal;
        state.first = now;
        handler = state.handler;
    }
    // Unlocked: the handler may ask what came. Only this thread calls it.
    handler();
}

void on_interrupt(std::function<void()> handler) {
    watch_t& state = watch();
    const std::lock_guard lock(state.mutex);
    state.handler = std::move(handler);
}

exit_code_t interrupt_exit_code() {
    watch_t& state = watch();
    const std::lock_guard lock(state.mutex);
    return state.signal == 0 ? exit_interrupted : code_for(state.signal);
}

std::string interrupt_text() {
    watch_t& state = watch();
    const std::lock_guard lock(state.mutex);
    switch (state.signal) {
#if defined(SIGTERM)
        case SIGTERM:
            return "terminated (SIGTERM)";
#endif
#if defined(SIGHUP)
        case SIGHUP:
            return "hung up (SIGHUP)";
#endif
        default:
            return "interrupted";
    }
}

}  // namespace velmo::tool
