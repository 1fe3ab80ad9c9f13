// SPDX-License-Identifier: MIT
// Exit codes by category, in the sysexits style, so that scripts can tell a
// missing device from a broken file or a device that failed mid-transfer.
// exit_code_table is the one list: --help prints it, and a test holds the
// man page to it.
#pragma once

#include <cstddef>
#include <string>

namespace velmo::tool {

enum exit_code_t : int {
    exit_ok = 0,
    exit_usage = 64,
    exit_bad_input = 65,
    exit_no_input = 66,
    exit_no_device = 69,
    exit_internal = 70,
    exit_cannot_create = 73,
    exit_io = 74,
    exit_timed_out = 75,
    exit_permission = 77,
    // What a shell reports for a program ended by the signal: 128 + N.
    exit_hung_up = 129,
    exit_interrupted = 130,
    exit_terminated = 143,
};

struct exit_code_row_t {
    exit_code_t code;
    const char* meaning;
};

inline constexpr exit_code_row_t exit_code_table[] = {
    {exit_ok, "success"},
    {exit_usage, "usage: the command line is wrong"},
    {exit_bad_input,
     "bad input: the file is not valid (a broken or truncated HEX record, nothing to send) or too large"},
    {exit_no_input, "the input file cannot be read"},
    {exit_no_device, "no device, or its interface is busy (another program holds it)"},
    {exit_internal, "internal: the library could not start its engine"},
    {exit_cannot_create, "an output file (--capture) cannot be created"},
    {exit_io, "I/O: a transfer failed, the device went away or rejected a request"},
    {exit_timed_out, "time-out: no answer within --timeout"},
    {exit_permission, "permission: the device was found but may not be opened (see velmo udev-rules)"},
    {exit_hung_up, "hung up (SIGHUP): the connection was ended first"},
    {exit_interrupted, "interrupted (Ctrl-C): the connection was ended first"},
    {exit_terminated, "terminated (SIGTERM): the connection was ended first"},
};

// "Exit codes:\n  0     success\n..." for --help, wrapped at width.
std::string exit_code_text(size_t width);

// A failure that ends the command: main prints the message to stderr and
// exits with the code.
struct failure_t {
    exit_code_t code;
    std::string message;
};

}  // namespace velmo::tool
