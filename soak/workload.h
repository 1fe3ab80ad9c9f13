// SPDX-License-Identifier: MIT
// A host thread of the soak: commands, images and firmware in a seeded
// mix, each call accounted in the ledger, until told to stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "gate.h"
#include "ledger.h"

namespace soak {

struct host_context_t {
    ledger_t& ledger;
    gate_t& gate;
    // SetFirmware calls must not overlap each other.
    std::mutex& firmware_turn;
    uint64_t seed;
    // More live requests than this and the thread waits: the soak is about
    // the exchange, not about a queue that only grows.
    size_t max_live;
    const std::atomic<bool>& stop;
};

void run_host(const host_context_t& context, int index);

}  // namespace soak
