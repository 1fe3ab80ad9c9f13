// SPDX-License-Identifier: MIT
// The signals, taken by sigwait on a thread of the tool's own.
#include <signal.h>

#include <thread>

#include "interrupt.h"

namespace velmo::tool {
namespace {

// The signals the tool was not started with ignored; an ignored one is
// left as it is, and so passed on ignored to a program it runs.
sigset_t watched_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN) {
            sigaddset(&signals, signal);
        }
    }
    return signals;
}

[[noreturn]] void watcher(sigset_t signals) {
    for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0) {
            continue;
        }
        interrupt_arrived(signal);
    }
}

}  // namespace

void watch_interrupts() {
    const sigset_t signals = watched_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread(watcher, signals).detach();
}

void restore_interrupts() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&signals, signal);
    }
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

}  // namespace velmo::tool
