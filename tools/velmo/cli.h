// SPDX-License-Identifier: MIT
// The command line: the global options, every subcommand with its options,
// and their help. CLI11, the dearest header of the tool to build, is reached
// in cli.cpp alone; the subcommands' work takes the structs of commands.h.
#pragma once

#include "options.h"

namespace velmo::tool {

struct command_line_t {
    // The chosen subcommand's work; empty when the command line asked for
    // help or the version, which has been printed already.
    action_t action;
    // The subcommand runs against the simulated device whatever the global
    // options say (demo, simulate).
    bool simulated_only = false;
};

// Parses the command line into options and the chosen subcommand's own
// struct; throws failure_t (usage) when it is wrong.
command_line_t parse_command_line(int argc, char** argv, options_t& options);

}  // namespace velmo::tool
