// SPDX-License-Identifier: MIT
// Ctrl-C on a Windows console, which calls a handler on a thread of its own
// (so the rule of interrupt.h holds unchanged). The console is also set up
// here, the first thing main does: escape sequences on, which progress bars
// use, where the console knows them (Windows 10 and later).
#include "interrupt.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <csignal>

namespace velmo::tool {
namespace {

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    interrupt_arrived(SIGINT);
    return TRUE;
}

void enable_escape_sequences(DWORD which) {
    const HANDLE console = GetStdHandle(which);
    DWORD mode = 0;
    if (console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode) != 0) {
        SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

}  // namespace

void watch_interrupts() {
    enable_escape_sequences(STD_ERROR_HANDLE);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

// Nothing is inherited that the simulation would need undone.
void restore_interrupts() {}

}  // namespace velmo::tool
