// SPDX-License-Identifier: MIT
// The faults a user can switch on in the simulated device, written as one
// comma-separated list ("delay=20,silence=7,reject=5"): the grammar of the
// tool's --simulate-faults, of `velmo simulate --faults` and of the
// environment variable the preloaded stand-in reads.
#pragma once

#include <stdexcept>
#include <string_view>
#include <vector>

namespace sim {

struct fault_plan_t {
    int delay_ms = 0;
    int silence = 0;  // every Nth frame; 0: never
    int reject = 0;
    int corrupt = 0;
    int junk = 0;
    int refuse = 0;          // the Kth request, always; 0: none
    int unplug = -1;         // after K answers; -1: never
    int write_timeouts = 0;  // the first N writes
    bool absent = false;
    bool denied = false;
    bool busy = false;
};

// A list that does not follow the grammar; what() names the item at fault
// ("unknown fault 'x'", "'reject=0' needs a whole number of at least 1").
class bad_fault_list_t : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Empty items are skipped, so "" and "," are no faults at all.
fault_plan_t parse_fault_list(std::string_view text);

// The plans of a rig of devices simulated at once, one each, counted from
// 1: an item may begin with "N:" ("2:refuse=3") and is then the Nth
// device's alone; the others are every device's. A device number outside 1
// to devices is an error too.
std::vector<fault_plan_t> parse_fault_lists(std::string_view text, size_t devices);

}  // namespace sim
