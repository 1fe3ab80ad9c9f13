// SPDX-License-Identifier: MIT
// The faults that come now and then, whatever is under way: transfers
// that fail for a while, and junk, false and stray sync pairs arriving of
// the device's own accord. One thread, at seeded intervals.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "faults.h"
#include "sim/model/device_model.h"

namespace soak {

class disturber_t {
public:
    // Starts at once when any of its classes is in faults.
    disturber_t(sim::device_model_t& model, uint64_t seed, const fault_set_t& faults, fault_counts_t& counts);
    ~disturber_t();
    disturber_t(const disturber_t&) = delete;
    disturber_t& operator=(const disturber_t&) = delete;

    // Ends the thread and every transfer fault still running.
    void stop();

private:
    void run(uint64_t seed);
    void disturb(fault_t fault, std::mt19937_64& rng);

    sim::device_model_t& model_;
    fault_counts_t& counts_;
    std::vector<fault_t> classes_;
    std::mutex mutex_;
    std::condition_variable wake_;  // with mutex_
    bool stopping_ = false;         // guarded by mutex_
    std::thread thread_;
};

}  // namespace soak
