// Exit codes by category, in the sysexits style, so that scripts can tell a
// missing device from a broken file or a device that failed mid-transfer.
#pragma once

#include <string>

namespace velmo::tool {

enum exit_code_t : int {
    exit_ok = 0,
    exit_usage = 64,       // the command line is wrong
    exit_bad_input = 65,   // the input file is not what it must be
    exit_no_input = 66,    // the input file cannot be read
    exit_no_device = 69,   // no device, or its interface is held by another program
    exit_internal = 70,    // the library could not start, or the tool erred
    exit_io = 74,          // a transfer failed, or the device rejected a request
    exit_timed_out = 75,   // no answer within --timeout
    exit_permission = 77,  // the device is there but may not be opened
};

// The list for --help and the man page.
inline constexpr const char* exit_code_text =
    "Exit codes:\n"
    "  0   success\n"
    "  64  usage: the command line is wrong\n"
    "  65  bad input: the file is not valid (for example a broken HEX record)\n"
    "  66  the input file cannot be read\n"
    "  69  no device 0483:f125, or its interface is busy (another program holds it)\n"
    "  70  internal: the library could not start its engine\n"
    "  74  I/O: a transfer failed, the device went away or rejected a request\n"
    "  75  time-out: no answer within --timeout\n"
    "  77  permission: the device was found but may not be opened (see velmo udev-rules)\n";

// A failure that ends the command: main prints the message to stderr and
// exits with the code.
struct failure_t {
    exit_code_t code;
    std::string message;
};

}  // namespace velmo::tool
