// SPDX-License-Identifier: MIT
// What every subcommand shares: the global options, and how a subcommand
// hands its work to main once the command line has been parsed (cli.h).
#pragma once

#include <chrono>
#include <functional>
#include <string>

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
    // The rig of several devices (rig.h): --wait S, 0 when not given; and
    // --all on flash and image.
    double wait_s = 0;
    bool all = false;
};

// A subcommand's work: returns the exit code or throws failure_t.
using action_t = std::function<int()>;

std::chrono::milliseconds as_ms(double seconds);

}  // namespace velmo::tool
