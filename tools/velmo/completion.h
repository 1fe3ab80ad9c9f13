// SPDX-License-Identifier: MIT
// Shell completion for bash, zsh and fish, each printed from the one table
// of completion.cpp (velmo completion SHELL), so that they cannot drift
// apart; a test holds the table to the help.
#pragma once

#include <string>

namespace velmo::tool {

// What follows a word: an option's value, or a subcommand's operand.
enum class completes_t {
    nothing,    // a flag, or a subcommand without an operand
    value,      // a value with nothing to offer (a number of seconds)
    file,       // any file
    hex_file,   // an Intel HEX file
    pcap_file,  // a capture
    faults,     // a list of fault names, comma-separated
    modes,      // a progress mode
    program,    // a command and its arguments, after --
    devices,    // a device of those on the bus (velmo list)
};

struct completion_row_t {
    const char* where;  // "" for the global options, else the subcommand ("raw write")
    const char* word;   // the option; "" for the subcommand itself and its operand
    completes_t completes;
};

// The script for shell ("bash", "zsh", "fish"); empty for any other.
std::string completion_script(const std::string& shell);

}  // namespace velmo::tool
