// SPDX-License-Identifier: MIT
#include "checks.h"

#include <unordered_map>

namespace soak {

// Matches the ledger's completions and trains to the device's records by token, in two passes: the
// first compares neighbouring completions, the second ranks requests by first arrival, so
// retransmissions don't count, and expects each train as an unbroken run.
device_checks_t check_device(const ledger_t& ledger, const soak_device_t& device) {
    device_checks_t checks;
    std::optional<device_record_t> previous;
    for (const completion_t& completion : ledger.completions()) {
        const std::optional<device_record_t> record = device.record(completion.request);
        if (!record || record->positives == 0) {
            ++checks.unaccepted;
            if (checks.unaccepted_first.size() < 4) {
                checks.unaccepted_first.push_back(completion.request);
            }
        }
        if (record && previous && previous->last_arrival > record->first_arrival) {
            ++checks.overlapping;
        }
        // Empty when the device has no record of the request, so the next completion is then
        // compared with nothing.
        previous = record;
    }
    std::unordered_map<token_t, size_t> position;
    const std::vector<token_t> arrivals = device.first_arrivals();
    for (size_t i = 0; i < arrivals.size(); ++i) {
        position.emplace(arrivals[i], i);
    }
    for (const std::vector<token_t>& train : ledger.whole_trains()) {
        ++checks.trains_checked;
        for (size_t i = 0; i < train.size(); ++i) {
            const auto at = position.find(train[i]);
            const auto first = position.find(train[0]);
            // With train[0] at position 5, train[2] must be at 7; a block that never arrived also
            // breaks the train.
            if (at == position.end() || first == position.end() || at->second != first->second + i) {
                ++checks.trains_broken;
                break;
            }
        }
    }
    return checks;
}

}  // namespace soak
