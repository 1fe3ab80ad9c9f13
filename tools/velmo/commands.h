// SPDX-License-Identifier: MIT
// Each subcommand's work, handed what its command line named as a plain
// struct: cli.cpp binds the options to these, and main runs the one chosen.
// Each returns the exit code or throws failure_t.
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace velmo::tool {

// velmo list (cmd_list.cpp).
int run_list(const options_t& options);

// velmo send CMD [BYTE...] (cmd_send.cpp).
struct send_options_t {
    std::string command;
    std::vector<std::string> bytes;
    std::string data_file;
    double timeout_s = 5.0;
    unsigned repeat = 1;
};
int run_send(const options_t& options, const send_options_t& send);

// velmo image FILE and velmo flash FILE.hex (cmd_trains.cpp).
struct train_options_t {
    std::string file;
    double timeout_s = 5.0;
    bool dry_run = false;    // flash only
    bool as_loaded = false;  // flash only: see run_hex_info
};
int run_image(const options_t& options, const train_options_t& train);
int run_flash(const options_t& options, const train_options_t& train);

// velmo hex-info FILE.hex (cmd_hex_info.cpp). as_loaded: data after the
// end-of-file record and overlapping records are taken as the library
// takes them, not refused.
int run_hex_info(const options_t& options, const std::string& file, bool as_loaded);

// velmo raw write BYTE... and velmo raw read N (cmd_raw.cpp).
struct raw_options_t {
    std::vector<std::string> bytes;
    unsigned count = 0;
};
int run_raw_write(const raw_options_t& raw);
int run_raw_read(const options_t& options, const raw_options_t& raw);

// velmo udev-rules (cmd_udev_rules.cpp).
int run_udev_rules(const options_t& options);

// velmo demo [FILE] (cmd_demo.cpp).
int run_demo(const options_t& options, const std::string& file);

// velmo decode FILE.pcap (cmd_decode.cpp).
int run_decode(const std::string& file);

// velmo completion bash|zsh|fish (completion.cpp).
int run_completion(const std::string& shell);

// velmo simulate [--faults LIST] -- PROGRAM [ARG...] (cmd_simulate.cpp;
// on Windows it only says how a program reaches the simulated device there).
struct simulate_options_t {
    std::string faults;
    std::vector<std::string> program;
};
[[noreturn]] void run_simulate(const options_t& options, const simulate_options_t& simulate);

}  // namespace velmo::tool
