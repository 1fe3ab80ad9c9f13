#include "interrupt.h"

#include <signal.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "exit_codes.h"

namespace velmo::tool {
namespace {

struct watch_t {
    std::mutex mutex;
    std::function<void()> handler;  // guarded by mutex
    bool interrupted = false;       // guarded by mutex
};

// Never destroyed: the watcher may run while static objects end.
watch_t& watch() {
    static auto* instance = new watch_t;
    return *instance;
}

[[noreturn]] void watcher(sigset_t signals) {
    for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0) {
            continue;
        }
        watch_t& state = watch();
        const std::lock_guard lock(state.mutex);
        if (!state.handler || state.interrupted) {
            std::_Exit(exit_interrupted);
        }
        state.interrupted = true;
        state.handler();
    }
}

}  // namespace

void watch_interrupts() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread(watcher, signals).detach();
}

void restore_interrupts() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

void on_interrupt(std::function<void()> handler) {
    watch_t& state = watch();
    const std::lock_guard lock(state.mutex);
    state.handler = std::move(handler);
}

}  // namespace velmo::tool
