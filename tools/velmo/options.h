// What every subcommand shares: the global options, and how a subcommand
// hands its work to main once the command line has been parsed.
#pragma once

#include <functional>
#include <string>

namespace CLI {
class App;
}

namespace velmo::tool {

struct options_t {
    bool quiet = false;
    int verbosity = 0;  // -v: details; -vv: every frame
    bool simulate = false;
    std::string faults;   // --simulate-faults
    std::string capture;  // --capture
    std::string replay;   // --simulate-replay
};

// A subcommand's work: returns the exit code or throws failure_t.
using action_t = std::function<int()>;

// Each subcommand adds itself to app and sets action when it is chosen.
using command_adder_t = void (*)(CLI::App& app, const options_t& options, action_t& action);

void add_list(CLI::App& app, const options_t& options, action_t& action);
void add_send(CLI::App& app, const options_t& options, action_t& action);
void add_trains(CLI::App& app, const options_t& options, action_t& action);
void add_hex_info(CLI::App& app, const options_t& options, action_t& action);
void add_raw(CLI::App& app, const options_t& options, action_t& action);
void add_udev_rules(CLI::App& app, const options_t& options, action_t& action);
void add_demo(CLI::App& app, const options_t& options, action_t& action);
void add_decode(CLI::App& app, const options_t& options, action_t& action);
void add_simulate(CLI::App& app, const options_t& options, action_t& action);

}  // namespace velmo::tool
