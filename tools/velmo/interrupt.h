// SPDX-License-Identifier: MIT
// Ctrl-C, taken by a thread of the tool's own rather than a signal handler:
// while a connection is open it is handed to the connection, which stops
// waiting and lets the command end the connection and say where it stood;
// otherwise, or at a second Ctrl-C, the process ends at once with 130.
#pragma once

#include <functional>

namespace velmo::tool {

// Blocks SIGINT in the calling thread, and so in every thread started
// after it, and starts the watcher. Call it first in main.
void watch_interrupts();

// Unblocks SIGINT in the calling thread, before it execs another program,
// which would inherit the blocked signal.
void restore_interrupts();

// While set, Ctrl-C calls on_interrupt on the watcher's thread, once.
// Empty: Ctrl-C ends the process.
void on_interrupt(std::function<void()> handler);

// For the platform's watcher, on its own thread: a Ctrl-C came.
void interrupt_arrived();

}  // namespace velmo::tool
