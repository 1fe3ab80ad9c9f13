// SPDX-License-Identifier: MIT
// velmo send CMD [BYTE...]: one command and its answer; --repeat for a
// round-trip figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bytes.h"
#include "commands.h"
#include "connection.h"
#include "exit_codes.h"
#include "interrupt.h"
#include "report.h"
#include "velmo_usb.h"

namespace velmo::tool {
namespace {

// Sends one command a given number of times, each only after the answer to the one before, and
// reports the last answer with the spread of the round trips. run_send settles the command word
// and the payload before it opens the connection, so bad input fails without a device.
// await_answer reduces the event stream to a single outcome: the response, or a failure_t for
// timeout, interrupt or device failure. The results go to the report, and to stdout as text unless
// JSON was asked for.
std::string hex_text(std::span<const uint8_t> bytes) {
    std::string text;
    for (const uint8_t byte : bytes) {
        // Two digits and the terminating null; the 02 in the format keeps leading zeros, so byte
        // 0x0a becomes "0a".
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

void report_answer(const event_t& answer) {
    report_set("command", answer.command);
    report_set("status", answer.status());
    // Bit 0 alone decides: status 0x03 is accepted, 0x02 is not, and the full status is reported
    // beside it.
    report_set("accepted", (answer.status() & 0x01) != 0);
    report_set("data", hex_text(answer.data()));
}

void print_answer(const event_t& answer) {
    std::printf("command 0x%04x status 0x%02x, %zu data bytes\n", answer.command, answer.status(),
                answer.data().size());
    std::fputs(hex_dump(answer.data()).c_str(), stdout);
}

// Waits for the answer to the one request in flight.
event_t await_answer(connection_t& connection, uint16_t command, std::chrono::milliseconds timeout) {
    // One deadline covers the whole wait, so events that are skipped below do not prolong it.
    const auto deadline = steady_t::now() + timeout;
    for (;;) {
        std::optional<event_t> event = connection.next(deadline);
        if (!event) {
            // "0x", four digits and the null take 7 of the 8 bytes; a uint16_t cannot need more.
            char word[8];
            std::snprintf(word, sizeof word, "0x%04x", command);
            throw failure_t{exit_timed_out, std::string("no answer to command ") + word + " within " +
                                                std::to_string(timeout.count()) +
                                                " ms (the library sent it again every 500 ms)"};
        }
        if (event->kind == event_t::kind_t::response) {
            // The move is explicit because *event is a part of the optional, not a local that
            // return would move by itself.
            return std::move(*event);
        }
        if (event->kind == event_t::kind_t::interrupted) {
            throw failure_t{interrupt_exit_code(), interrupt_text() + " while waiting for the answer"};
        }
        // The report is filled before the throw, so it still carries the command and the code when
        // the command fails. Events that are not fatal fall through to the next wait.
        if (event->fatal()) {
            const bool rejected = event->code == ERR_RESPONSE_REJECTED;
            report_set("command", command);
            report_set("accepted", false);
            report_set("code", event->code);
            throw failure_t{exit_io, std::string(rejected ? "command rejected: " : "device failed: ") +
                                         result_text(event->code)};
        }
    }
}

}  // namespace

int run_send(const options_t& options, const send_options_t& send) {
    report_declare({"command", "status", "accepted", "data", "code", "round_trips_ms"});
    const std::optional<uint32_t> command = parse_hex(send.command, 0xFFFF);
    if (!command) {
        throw failure_t{exit_usage, "'" + send.command + "' is not a command word in hex (0 to ffff)"};
    }
    bytes_t payload = parse_hex_bytes(send.bytes);
    if (!send.data_file.empty()) {
        // What the BYTEs leave for the file. The comparison comes first because the subtraction is
        // unsigned and would wrap to a huge allowance when they already fill the payload.
        const uint64_t room = payload.size() < VELMO_MAX_PAYLOAD ? VELMO_MAX_PAYLOAD - payload.size() : 0;
        const bytes_t file =
            read_file(send.data_file, room,
                      "a command payload holds at most " + std::to_string(VELMO_MAX_PAYLOAD) +
                          " bytes, with the BYTEs before it");
        payload.insert(payload.end(), file.begin(), file.end());
    }
    // The limit of 0xFFFF given to parse_hex above is what lets this narrowing lose nothing.
    const auto word = static_cast<uint16_t>(*command);
    const auto timeout = as_ms(send.timeout_s);
    connection_t connection(options.verbosity >= 1);
    std::vector<double> round_trips;
    std::optional<event_t> answer;
    // repeat must be at least 1: the code after the loop reads the last answer and the first and
    // last round trip.
    for (unsigned i = 0; i < send.repeat; ++i) {
        const auto sent = steady_t::now();
        connection_t::check(SendCommand(word, payload.data(), static_cast<uint32_t>(payload.size())),
                            "SendCommand");
        answer = await_answer(connection, word, timeout);
        // Measured up to the time stamped on the event, not to the moment this loop gets to it.
        round_trips.push_back(std::chrono::duration<double, std::milli>(answer->when - sent).count());
    }
    // Sorting puts the minimum first and the maximum last. For an even count the median is the
    // upper of the two middle values: of 4 trips, index 2, the third shortest.
    std::sort(round_trips.begin(), round_trips.end());
    report_answer(*answer);
    if (options.json) {
        report_set("round_trips_ms", report_object_t{{"count", send.repeat},
                                                     {"min", round_trips.front()},
                                                     {"median", round_trips[round_trips.size() / 2]},
                                                     {"max", round_trips.back()}});
        return exit_ok;
    }
    print_answer(*answer);
    if (send.repeat > 1) {
        std::printf("%u round trips: min %.2f ms, median %.2f ms, max %.2f ms\n", send.repeat,
                    round_trips.front(), round_trips[round_trips.size() / 2], round_trips.back());
    }
    return exit_ok;
}

}  // namespace velmo::tool
