// velmo: the command-line tool for the velmo USB bulk device. Messages go to
// stderr, results to stdout; the exit code tells the category of a failure.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string_view>

#include "bus.h"
#include "capture.h"
#include "exit_codes.h"
#include "frame_trace.h"
#include "interrupt.h"
#include "options.h"
#include "report.h"
#include "simulation.h"
#include "version.h"

namespace velmo::tool {
namespace {

constexpr command_adder_t commands[] = {add_list,       add_send, add_trains, add_hex_info, add_raw,
                                        add_udev_rules, add_demo, add_decode, add_simulate};

void add_global_options(CLI::App& app, options_t& options) {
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
}

// A subcommand's help shows the global options, which work after it too,
// and leaves the table of exit codes to velmo --help.
void set_subcommand_footers(const CLI::App& app, CLI::App& command, const std::string& globals) {
    for (CLI::App* sub : command.get_subcommands({})) {
        sub->footer(globals + "\nExit codes: see velmo --help or man velmo.\n");
        set_subcommand_footers(app, *sub, globals);
    }
}

std::string global_options_text(const CLI::App& app) {
    std::string text = "Global options (before or after the subcommand):\n";
    const CLI::Formatter formatter;
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_name() != "--help" && option->get_name() != "--version") {
            text += formatter.make_option(option, false);
        }
    }
    return text;
}

// The first word that is neither an option nor an option's value: what the
// user meant as the subcommand.
std::string first_word(const CLI::App& app, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--") {
            return i + 1 < argc ? argv[i + 1] : "";
        }
        if (!word.starts_with('-')) {
            return std::string(word);
        }
        const CLI::Option* option = app.get_option_no_throw(std::string(word));
        if (option != nullptr && option->get_type_size() > 0 && word.find('=') == std::string_view::npos) {
            ++i;
        }
    }
    return {};
}

int parse_failed(CLI::App& app, const CLI::ParseError& error, int argc, char** argv) {
    if (error.get_exit_code() == 0) {
        return app.exit(error);  // help or version, on stdout
    }
    std::string message = error.what();
    if (app.get_subcommands().empty()) {
        const std::string word = first_word(app, argc, argv);
        const std::vector<CLI::App*> known = app.get_subcommands({});
        if (!word.empty() && std::none_of(known.begin(), known.end(),
                                          [&word](const CLI::App* sub) { return sub->check_name(word); })) {
            message = "unknown subcommand '" + word + "'";
        }
    }
    throw failure_t{exit_usage, message};
}

int run(int argc, char** argv, options_t& options) {
    CLI::App app(
        "velmo: talk to the velmo USB bulk device " + device_id_text() + " through the velmo_usb library",
        "velmo");
    app.set_version_flag("--version", std::string("velmo ") + tool_version);
    app.require_subcommand(1);
    app.fallthrough();
    add_global_options(app, options);

    action_t action;
    for (const command_adder_t add : commands) {
        add(app, options, action);
    }
    set_subcommand_footers(app, app, global_options_text(app));
    app.footer(exit_code_text());
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return parse_failed(app, error, argc, argv);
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
