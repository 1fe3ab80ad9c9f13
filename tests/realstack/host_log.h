// SPDX-License-Identifier: MIT
// What the library told the host through its two callbacks, recorded for
// real-stack tests (the callbacks are plain function pointers, so the log
// is one per process).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/model/device_model.h"

struct response_t {
    uint16_t command = 0;
    uint8_t ok = 0;
    sim::bytes_t frame;
};

struct host_error_t {
    int32_t direction = 0;
    int32_t code = 0;
    bool operator==(const host_error_t&) const = default;
};

class host_log_t {
public:
    static void on_response(uint16_t command, uint8_t ok, const uint8_t* frame, uint32_t size);
    static void on_error(int32_t direction, int32_t code);

    std::vector<response_t> responses() const;
    std::vector<host_error_t> errors() const;
    // False when fewer than count arrived within the deadline.
    bool wait_responses(size_t count, std::chrono::milliseconds within) const;
    bool wait_errors(size_t count, std::chrono::milliseconds within) const;
    void clear();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;  // with mutex_
    std::vector<response_t> responses_;        // guarded by mutex_
    std::vector<host_error_t> errors_;         // guarded by mutex_
};

host_log_t& host_log();
