// SPDX-License-Identifier: MIT
// The simulation as velmo.exe sees it: simulation\velmo-sim.exe beside it,
// which finds the stand-in libusb0.dll in its own folder. Windows has no
// exec: the command line runs there as a child on the same console, and
// its exit code becomes this program's.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "capture.h"
#include "exit_codes.h"
#include "interrupt.h"
#include "program.h"
#include "simulation.h"

namespace velmo::tool {
namespace {

// Closes a handle on every way out.
struct handle_t {
    HANDLE handle = nullptr;
    ~handle_t() {
        if (handle != nullptr) {
            CloseHandle(handle);
        }
    }
};

std::string last_error_text() { return "Windows error " + std::to_string(GetLastError()); }

}  // namespace

void enter_simulation(char**, const std::string&) {
    const std::filesystem::path self = own_program();
    const std::filesystem::path simulation = self.parent_path() / "simulation" / "velmo-sim.exe";
    if (self.empty() || !std::filesystem::exists(simulation)) {
        throw failure_t{exit_internal,
                        "the simulated device's program is missing (looked for " + simulation.string() + ")"};
    }
    // The child gets Ctrl-C too and ends its connection itself; this one
    // only waits for it.
    on_interrupt([] {});
    std::wstring command_line = GetCommandLineW();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(simulation.wstring().c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       nullptr, &startup, &process) == 0) {
        throw failure_t{exit_internal, "cannot run " + simulation.string() + ": " + last_error_text()};
    }
    const handle_t child{process.hProcess};
    const handle_t thread{process.hThread};
    DWORD code = exit_internal;
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        GetExitCodeProcess(process.hProcess, &code) == 0) {
        code = exit_internal;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(static_cast<int>(code));
}

bool in_simulation() { return false; }

rebuilt_t simulated_rebuilt() { return {}; }

// The simulation runs in velmo-sim.exe, never here.
void enter_replay(const std::string&) {}

// Never called: velmo simulate is Linux only.
std::string simulated_preload(const std::string&) {
    throw failure_t{exit_internal, "the simulated device's libusb0.dll is velmo-sim.exe's"};
}

}  // namespace velmo::tool
