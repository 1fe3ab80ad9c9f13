// SPDX-License-Identifier: MIT
// What the device saw, checked against what the host was told.
#pragma once

#include <cstdint>
#include <vector>

#include "device.h"
#include "ledger.h"

namespace soak {

struct device_checks_t {
    // Requests the host was told had completed that the device never
    // accepted (answered positively): lost, though reported done.
    uint64_t unaccepted = 0;
    std::vector<token_t> unaccepted_first;  // the first few of them
    // Completed requests a copy of which reached the device after the
    // next completed request had: two requests in flight at once.
    uint64_t overlapping = 0;
    // Whole trains whose blocks reached the device out of order, or with
    // another request between them.
    uint64_t trains_broken = 0;
    uint64_t trains_checked = 0;

    uint64_t failures() const { return unaccepted + overlapping + trains_broken; }
};

device_checks_t check_device(const ledger_t& ledger, const soak_device_t& device);

}  // namespace soak
