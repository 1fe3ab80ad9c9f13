// SPDX-License-Identifier: MIT
// The tool's one connection: the library's CreateDevice / DestroyDevice,
// with whatever the callbacks report collected for the main thread to wait
// on. A failed open is explained through find_devices().
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "bytes.h"
#include "velmo_usb.h"

namespace velmo::tool {

using steady_t = std::chrono::steady_clock;

inline constexpr int32_t libusb_timed_out = VELMO_LIBUSB_TIMED_OUT;

// "ERR_RESPONSE_REJECTED (-104): ...", named from the header's tables.
std::string result_text(int32_t code);

// What one callback reported, in the order the library made them.
struct event_t {
    // interrupted: Ctrl-C; the command ends the connection and says so.
    enum class kind_t { response, error, interrupted };
    kind_t kind = kind_t::response;
    steady_t::time_point when{};
    // response: the frame as received; error: empty.
    bytes_t frame;
    uint16_t command = 0;
    // error: 1 for a failed device read, 0 otherwise; and the code.
    int32_t direction = 0;
    int32_t code = 0;

    // An error the command cannot outlive. A transfer that timed out is
    // not one: the engine goes on, and --timeout judges.
    bool fatal() const { return kind == kind_t::error && code != libusb_timed_out; }
    uint8_t status() const;
    std::span<const uint8_t> data() const;  // a response's data after its status
};

class connection_t {
public:
    // Opens the connection, or throws failure_t that says what to do.
    // verbose: errors the engine outlives are told on stderr as they come.
    explicit connection_t(bool verbose = false);
    ~connection_t();
    connection_t(const connection_t&) = delete;
    connection_t& operator=(const connection_t&) = delete;

    // The next event, waiting until deadline; none if nothing came by then.
    std::optional<event_t> next(steady_t::time_point deadline);
    // Throws failure_t unless result is 0.
    static void check(int32_t result, const char* what);

private:
    const bool verbose_;
};

}  // namespace velmo::tool
