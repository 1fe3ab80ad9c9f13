// velmo: the command-line tool for the velmo USB bulk device. Messages go to
// stderr, results to stdout; the exit code tells the category of a failure.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>

#include "capture.h"
#include "exit_codes.h"
#include "frame_trace.h"
#include "options.h"
#include "simulation.h"
#include "version.h"

namespace velmo::tool {
namespace {

constexpr command_adder_t commands[] = {add_list,       add_send, add_trains, add_hex_info, add_raw,
                                        add_udev_rules, add_demo, add_decode, add_simulate};

int run(int argc, char** argv) {
    CLI::App app("velmo: talk to the velmo USB bulk device 0483:f125 through the velmo_usb library", "velmo");
    app.set_version_flag("--version", std::string("velmo ") + tool_version);
    app.require_subcommand(1);
    app.fallthrough();
    app.footer(exit_code_text);

    options_t options;
    app.add_flag("-q,--quiet", options.quiet, "Print no progress and no advice, only results and failures");
    app.add_flag("-v,--verbose", options.verbosity,
                 "-v: transfer errors the library outlives; -vv: also every frame sent and received");
    app.add_flag("--simulate", options.simulate,
                 "Use the simulated device instead of the bus: no hardware, no root");
    app.add_option("--simulate-faults", options.faults, fault_list_help)->type_name("FAULTS");
    app.add_option("--capture", options.capture,
                   "Write every USB transfer to this file, for Wireshark (pcap)")
        ->type_name("FILE.pcap");
    app.add_option("--simulate-replay", options.replay,
                   "Simulate the device of a capture: it answers each request as the captured one did")
        ->type_name("FILE.pcap");

    action_t action;
    for (const command_adder_t add : commands) {
        add(app, options, action);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? exit_ok : exit_usage;
    }
    if (options.simulate || !options.faults.empty() || !options.replay.empty() ||
        app.got_subcommand("demo") || app.got_subcommand("simulate")) {
        enter_simulation(argv, options.faults);
        if (!options.replay.empty()) {
            enter_replay(options.replay);
        }
    }
    const capture_session_t capture(options.capture);
    // Outlives every connection: the engine's threads end in DestroyDevice,
    // before run returns.
    static frame_trace_t trace;
    if (options.verbosity >= 2) {
        set_frame_observer(&trace);
    }
    return action();
}

}  // namespace
}  // namespace velmo::tool

int main(int argc, char** argv) {
    using namespace velmo::tool;
    try {
        return run(argc, argv);
    } catch (const failure_t& failure) {
        std::fprintf(stderr, "velmo: %s\n", failure.message.c_str());
        return failure.code;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velmo: internal error: %s\n", error.what());
        return exit_internal;
    }
}
