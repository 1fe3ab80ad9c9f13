// SPDX-License-Identifier: MIT
// A block train through the library (SetImageFull or SetFirmware), followed
// block by block through the response callback: each positive response
// acknowledges the next block, since the library has one request in flight.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "options.h"

namespace velmo::tool {

class connection_t;

struct train_t {
    const char* what;  // "image", "firmware"
    uint32_t blocks;
    uint64_t bytes;
    // Queues the train; a result code.
    std::function<int32_t()> queue;
};

// The report's fields of a train, declared before anything can fail.
void declare_train_report();

// Queues the train and waits until every block is acknowledged; prints
// progress to stderr and the summary to stdout (under --json, into the
// report). Throws failure_t when a block is rejected, the device fails, no
// block is acknowledged within timeout, or Ctrl-C ends the wait.
void run_train(connection_t& connection, const options_t& options, const train_t& train,
               std::chrono::milliseconds timeout);

}  // namespace velmo::tool
