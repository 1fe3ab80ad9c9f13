// SPDX-License-Identifier: MIT
// The soak's device: a policy for the model that answers every copy of
// every request the way a seeded plan says (promptly, late, not at all,
// negatively, in pieces, behind junk ...), always echoing the request's
// token, and keeps what it saw of each request for the checks at the end.
//
// The plan for a copy depends only on the seed, the request's token and how
// many copies of it came before, so a seed gives every request the same
// treatment in every run, whatever the threads' interleaving.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <unordered_map>
#include <vector>

#include "faults.h"
#include "sim/model/device_model.h"

namespace soak {

using sim::token_t;

// One copy of a request as the device saw it.
struct copy_seen_t {
    std::chrono::milliseconds at;   // since the device was made
    std::optional<fault_t> answer;  // none: promptly and positively
};

// What the device saw of one request.
struct device_record_t {
    uint64_t first_arrival = 0;  // positions in the order frames arrived
    uint64_t last_arrival = 0;
    uint32_t copies = 0;
    uint32_t rejections = 0;  // answers of its copies that the host takes as rejections
    uint32_t positives = 0;   // positive answers sent, swallowed ones included
    // The class every copy gets, once the first got one that sticks.
    std::optional<fault_t> every_copy;
    std::vector<copy_seen_t> history;
};

struct device_figures_t {
    uint64_t frames = 0;  // every copy of every request
    uint64_t requests = 0;
    uint64_t answers = 0;  // IN chunks queued
    uint64_t answer_bytes = 0;
};

class soak_device_t {
public:
    soak_device_t(uint64_t seed, const fault_set_t& faults, fault_counts_t& counts);

    // For the model's default policy. The device must outlive the model's use of it.
    sim::policy_t policy();
    // From now on every copy is answered at once and positively, but for
    // requests that get the same answer every time (reject_thrice, aligned).
    void calm() { calm_.store(true); }

    std::optional<device_record_t> record(token_t token) const;
    // Whether a copy of the request has arrived.
    bool received(token_t token) const;
    // Every request, in the order its first copy arrived.
    std::vector<token_t> first_arrivals() const;
    device_figures_t figures() const;

private:
    using chunks_t = std::vector<sim::timed_chunk_t>;

    chunks_t answer(const sim::received_frame_t& request);
    std::optional<fault_t> choose_locked(std::mt19937_64& rng, const device_record_t& record) const;
    chunks_t answer_with(fault_t fault, std::mt19937_64& rng, const sim::received_frame_t& request,
                         device_record_t& record);
    chunks_t with_false_sync(std::mt19937_64& rng, const sim::bytes_t& answer, device_record_t& record);

    const uint64_t seed_;
    const fault_set_t faults_;
    fault_counts_t& counts_;
    std::atomic<bool> calm_{false};
    const std::chrono::steady_clock::time_point made_ = std::chrono::steady_clock::now();

    // Runs inside the model's answer, under its lock: nests inside it.
    mutable std::mutex mutex_;
    // Guarded by mutex_.
    uint64_t arrivals_ = 0;
    std::unordered_map<token_t, device_record_t> records_;
    std::vector<token_t> first_arrivals_;
    device_figures_t figures_;
};

}  // namespace soak
