// SPDX-License-Identifier: MIT
#include "interrupt.h"

#include <cstdlib>
#include <mutex>

#include "exit_codes.h"

namespace velmo::tool {
namespace {

struct watch_t {
    std::mutex mutex;
    std::function<void()> handler;  // guarded by mutex
    bool interrupted = false;       // guarded by mutex
};

// Never destroyed: Ctrl-C may come while static objects end.
watch_t& watch() {
    static auto* instance = new watch_t;
    return *instance;
}

}  // namespace

void interrupt_arrived() {
    watch_t& state = watch();
    const std::lock_guard lock(state.mutex);
    if (!state.handler || state.interrupted) {
        std::_Exit(exit_interrupted);
    }
    state.interrupted = true;
    state.handler();
}

void on_interrupt(std::function<void()> handler) {
    watch_t& state = watch();
    const std::lock_guard lock(state.mutex);
    state.handler = std::move(handler);
}

}  // namespace velmo::tool
