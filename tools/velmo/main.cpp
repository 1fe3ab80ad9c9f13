// SPDX-License-Identifier: MIT
// velmo: the command-line tool for the velmo USB bulk device. Messages go to
// stderr, results to stdout; the exit code tells the category of a failure.
#include <cstdio>
#include <exception>

#include "api/process.h"
#include "capture.h"
#include "cli.h"
#include "exit_codes.h"
#include "frame_trace.h"
#include "interrupt.h"
#include "options.h"
#include "report.h"
#include "rig.h"
#include "simulation.h"

namespace velmo::tool {
namespace {

int run(int argc, char** argv, options_t& options) {
    const command_line_t command = parse_command_line(argc, argv, options);
    if (!command.action) {
        return exit_ok;
    }
    if (options.simulate || !options.faults.empty() || !options.replay.empty() || command.simulated_only) {
        enter_simulation(argv, options.faults);
        if (!options.replay.empty()) {
            enter_replay(options.replay);
        }
    }
    wait_before_command(options);
    const capture_session_t capture(options.capture);
    // Outlives every connection: the engine's threads end in DestroyDevice,
    // before run returns.
    static frame_trace_t trace;
    if (options.verbosity >= 2) {
        set_frame_observer(&trace);
    }
    return command.action();
}

}  // namespace
}  // namespace velmo::tool

int main(int argc, char** argv) {
    using namespace velmo::tool;
    // Before any thread starts, so that only the watcher takes Ctrl-C.
    watch_interrupts();
    options_t options;
    int code = exit_ok;
    std::string message;
    try {
        code = run(argc, argv, options);
    } catch (const failure_t& failure) {
        code = failure.code;
        message = failure.message;
    } catch (const std::exception& error) {
        code = exit_internal;
        message = std::string("internal error: ") + error.what();
    }
    if (!message.empty()) {
        std::fprintf(stderr, "velmo: %s\n", message.c_str());
    }
    if (code == exit_usage) {
        std::fputs("Run velmo --help (or velmo SUBCOMMAND --help) for more.\n", stderr);
    }
    if (options.json) {
        print_report(code, message);
    }
    return code;
}
