// What every subcommand shares: the global options, the helpers that give
// options one look across subcommands, and how a subcommand hands its work
// to main once the command line has been parsed.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace velmo::tool {

struct options_t {
    bool quiet = false;
    int verbosity = 0;  // -v: details; -vv: every frame
    bool simulate = false;
    std::string faults;   // --simulate-faults
    std::string capture;  // --capture
    std::string replay;   // --simulate-replay
    // --json: stdout carries one JSON document (report.h) and nothing else.
    bool json = false;
    // --progress=json: progress as JSON lines on stderr.
    bool progress_json = false;
};

// A subcommand's work: returns the exit code or throws failure_t.
using action_t = std::function<int()>;

// Each subcommand adds itself to app, with its options bound to options
// where they are shared, and sets action when it is chosen.
using command_adder_t = void (*)(CLI::App& app, options_t& options, action_t& action);

void add_list(CLI::App& app, options_t& options, action_t& action);
void add_send(CLI::App& app, options_t& options, action_t& action);
void add_trains(CLI::App& app, options_t& options, action_t& action);
void add_hex_info(CLI::App& app, options_t& options, action_t& action);
void add_raw(CLI::App& app, options_t& options, action_t& action);
void add_udev_rules(CLI::App& app, options_t& options, action_t& action);
void add_demo(CLI::App& app, options_t& options, action_t& action);
void add_decode(CLI::App& app, options_t& options, action_t& action);
void add_simulate(CLI::App& app, options_t& options, action_t& action);

// --json on a subcommand that reports through report.h.
void add_json_flag(CLI::App& command, options_t& options);
// --progress=MODE on a subcommand that sends trains.
void add_progress_option(CLI::App& command, options_t& options);
// A time in seconds, above 0 and at most a day, as "--timeout S".
CLI::Option* add_seconds_option(CLI::App& command, const std::string& name, double& seconds,
                                const std::string& description);
// A whole number from least to most, shown as "N" with its range in words.
CLI::Option* add_count(CLI::App& command, const std::string& name, unsigned& value, unsigned least,
                       unsigned most, const std::string& description);
std::chrono::milliseconds as_ms(double seconds);

}  // namespace velmo::tool
