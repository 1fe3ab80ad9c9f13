// SPDX-License-Identifier: MIT
#include "simulation.h"

namespace velmo::tool {

const char* const fault_list_help =
    "Turn on faults of the simulated device (implies --simulate). FAULTS is a comma-separated list: "
    "delay=MS every answer comes MS ms late; silence=N every Nth frame goes unanswered (the library "
    "sends it again after 500 ms); reject=N every Nth frame is answered negatively; corrupt=N every Nth "
    "answer has a wrong checksum; junk=N every Nth answer comes after junk bytes; refuse=K the Kth "
    "request is rejected every time (the library gives up after three); unplug=K the device goes away "
    "after K answers; write-timeout=N the first N writes time out; absent no device on the bus; denied "
    "the device may not be opened; busy another program holds its interface.\n"
    "Example: delay=20,silence=7,reject=5";

}  // namespace velmo::tool
