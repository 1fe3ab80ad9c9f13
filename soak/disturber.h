// SPDX-License-Identifier: MIT
// The faults that come now and then, whatever is under way: transfers
// that fail for a while, junk, false and stray sync pairs arriving of the
// device's own accord, and the device going away for a while. One thread,
// at seeded intervals.
#pragma once

#include <atomic>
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
    // Starts at once when any of its classes is in faults. An unplug fails
    // every transfer with one of gone_codes, the codes an attachment gives
    // for a device that went away and can come back.
    disturber_t(sim::device_model_t& model, uint64_t seed, const fault_set_t& faults, fault_counts_t& counts,
                std::vector<int> gone_codes);
    ~disturber_t();
    disturber_t(const disturber_t&) = delete;
    disturber_t& operator=(const disturber_t&) = delete;

    // Ends the thread and every transfer fault still running.
    void stop();
    // False while the device is away.
    bool present() const { return present_.load(); }

private:
    void run(uint64_t seed);
    void disturb(fault_t fault, std::mt19937_64& rng);
    void unplug(std::mt19937_64& rng, std::unique_lock<std::mutex>& lock);

    sim::device_model_t& model_;
    fault_counts_t& counts_;
    std::vector<fault_t> classes_;
    const std::vector<int> gone_codes_;
    std::atomic<bool> present_{true};
    std::mutex mutex_;
    std::condition_variable wake_;  // with mutex_
    bool stopping_ = false;         // guarded by mutex_
    std::thread thread_;
};

}  // namespace soak
