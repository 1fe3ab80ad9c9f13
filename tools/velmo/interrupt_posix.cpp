// SPDX-License-Identifier: MIT
// Ctrl-C as SIGINT, taken by sigwait on a thread of the tool's own.
#include "interrupt.h"

#include <signal.h>

#include <thread>

namespace velmo::tool {
namespace {

[[noreturn]] void watcher(sigset_t signals) {
    for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0) {
            continue;
        }
        interrupt_arrived();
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

}  // namespace velmo::tool
