// SPDX-License-Identifier: MIT
// A rig of several devices on one host: the global --device SEL and
// --wait S, `velmo wait`, and `velmo flash --all` / `velmo image --all`,
// which run one process of this program per device at once (the library
// holds one connection per process).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "options.h"

namespace CLI {
class App;
}

namespace velmo::tool {

// Adds the rig's options to the command line that cli.cpp builds: the
// global --device and --wait, the wait subcommand, --all on flash and
// image, and --devices on simulate. argv is the command line that --all
// runs again, once per device.
void add_rig_options(CLI::App& app, options_t& options, action_t& action, int argc, char** argv);

// --wait S: returns once a device that the selection takes is on the bus;
// throws failure_t (no device) after S seconds without one. Nothing when
// --wait was not given.
void wait_before_command(const options_t& options);

// velmo flash --all FILE / velmo image --all FILE: the subcommand once per
// device, each in its own process, all at once; 0 only when every one
// succeeded.
int run_on_all(const options_t& options, const std::string& subcommand);

// The poll that `velmo wait` makes, apart from the bus and the clock so
// that a test can drive it: asks present() every interval, sleeping in
// between, until it holds (true) or timeout has passed (false).
struct poll_clock_t {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};
inline constexpr std::chrono::milliseconds bus_poll_interval{250};
bool poll_until(const std::function<bool()>& present, std::chrono::milliseconds timeout,
                const poll_clock_t& clock, std::chrono::milliseconds interval = bus_poll_interval);

}  // namespace velmo::tool
