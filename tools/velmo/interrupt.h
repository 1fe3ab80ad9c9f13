// SPDX-License-Identifier: MIT
// Ctrl-C (SIGINT), SIGTERM and SIGHUP, taken by a thread of the tool's own
// rather than a signal handler: while a connection is open the first is
// handed to the connection, which stops waiting and lets the command end the
// connection and say where it stood; otherwise, or at a second signal, the
// process ends at once. Either way the exit code is 128 + the signal, as a
// shell reports a program the signal ended. A signal the tool was started
// with ignored (a background job, nohup) stays ignored.
#pragma once

#include <functional>
#include <string>

#include "exit_codes.h"

namespace velmo::tool {

// Blocks the signals in the calling thread, and so in every thread started
// after it, and starts the watcher. Call it first in main.
void watch_interrupts();

// Unblocks them in the calling thread, before it execs another program,
// which would inherit the blocked signals.
void restore_interrupts();

// While set, the first signal calls on_interrupt on the watcher's thread,
// once. Empty: a signal ends the process.
void on_interrupt(std::function<void()> handler);

// For the platform's watcher, on its own thread: signal came. Signals
// within 100 ms of the first count as that one: a Ctrl-C reaches the tool
// and its process group, and `timeout -s INT` sends one to each.
void interrupt_arrived(int signal);

// 128 + the signal taken (130 before any), and what it did in words:
// "interrupted", "terminated (SIGTERM)", "hung up (SIGHUP)".
exit_code_t interrupt_exit_code();
std::string interrupt_text();

}  // namespace velmo::tool
