// SPDX-License-Identifier: MIT
// How a soak run is set up, from its command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "faults.h"

namespace soak {

struct settings_t {
    std::chrono::milliseconds traffic{30000};  // host threads queue requests this long
    std::chrono::milliseconds drain{20000};    // then every request must settle within this
    uint64_t seed = 0;
    int threads = 4;
    size_t max_live = 48;
    fault_set_t faults = fault_set_t::defaults();
};

// Reads --seconds, --drain-seconds, --seed, --threads, --max-live and
// --faults; without --seed, a fresh one. Prints the usage and returns
// nothing on a bad argument or --help.
std::optional<settings_t> parse_settings(int argc, char** argv);

}  // namespace soak
