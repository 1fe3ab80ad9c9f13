// SPDX-License-Identifier: MIT
#include "disturber.h"

#include <algorithm>
#include <chrono>

#include "wire.h"

namespace soak {
namespace {

constexpr uint64_t purpose_disturb = 2;
constexpr int err_pipe = -32;  // EPIPE: a stalled endpoint

// How often each class comes, relative to the others: a failed OUT
// transfer loses a frame and so costs a timer period.
unsigned weight_of(fault_t fault) {
    switch (fault) {
        case fault_t::fail_in:
        case fault_t::idle_junk:
            return 3;
        case fault_t::idle_false_sync:
            return 2;
        default:
            return 1;
    }
}

}  // namespace

disturber_t::disturber_t(sim::device_model_t& model, uint64_t seed, const fault_set_t& faults,
                         fault_counts_t& counts, std::vector<int> gone_codes)
    : model_(model), counts_(counts), gone_codes_(std::move(gone_codes)) {
    for (const fault_t fault : {fault_t::fail_in, fault_t::fail_out, fault_t::idle_junk,
                                fault_t::idle_false_sync, fault_t::idle_stray, fault_t::unplug}) {
        if (faults.has(fault)) {
            classes_.insert(classes_.end(), weight_of(fault), fault);
        }
    }
    if (!classes_.empty()) {
        thread_ = std::thread(&disturber_t::run, this, seed);
    }
}

disturber_t::~disturber_t() { stop(); }

void disturber_t::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
        model_.fail_in(0, 0);
        model_.fail_out(0, 0);
    }
}

// A short run meets an unplug too: when the class is on, the first fault
// is one.
void disturber_t::run(uint64_t seed) {
    std::mt19937_64 rng = stream(seed, purpose_disturb);
    std::unique_lock lock(mutex_);
    bool first = true;
    for (;;) {
        const auto pause = std::chrono::milliseconds(draw(rng, 100, 800));
        if (wake_.wait_for(lock, pause, [this] { return stopping_; })) {
            return;
        }
        const bool unplug_first =
            first && std::find(classes_.begin(), classes_.end(), fault_t::unplug) != classes_.end();
        first = false;
        const fault_t fault =
            unplug_first ? fault_t::unplug : classes_[draw<size_t>(rng, 0, classes_.size() - 1)];
        counts_.count(fault);
        if (fault == fault_t::unplug) {
            unplug(rng, lock);
            continue;
        }
        lock.unlock();
        disturb(fault, rng);
        lock.lock();
    }
}

// Every transfer fails while the device is away, and it comes back reset,
// with nothing left to send. Other faults wait until it is back.
void disturber_t::unplug(std::mt19937_64& rng, std::unique_lock<std::mutex>& lock) {
    const int code = gone_codes_[draw<size_t>(rng, 0, gone_codes_.size() - 1)];
    present_.store(false);
    model_.fail_in(code);
    model_.fail_out(code);
    wake_.wait_for(lock, std::chrono::milliseconds(draw(rng, 100, 3000)), [this] { return stopping_; });
    model_.fail_in(0, 0);
    model_.fail_out(0, 0);
    model_.drop_in();
    present_.store(true);
}

// Failing IN transfers hold answers back: a few dozen of the engine's
// reads, a few tens of milliseconds, so that they do not push an answer
// across the timer on their own.
void disturber_t::disturb(fault_t fault, std::mt19937_64& rng) {
    switch (fault) {
        case fault_t::fail_in: {
            model_.fail_in(chance(rng, 0.5) ? sim::err_io : err_pipe, draw(rng, 5, 40));
            break;
        }
        case fault_t::fail_out:
            model_.fail_out(chance(rng, 0.5) ? sim::err_io : err_pipe, draw(rng, 1, 3));
            break;
        case fault_t::idle_junk:
            model_.inject_in(junk(rng, draw<size_t>(rng, 1, 64)));
            break;
        case fault_t::idle_false_sync:
            // Bare: the frame it starts is completed by what comes next.
            model_.inject_in(false_sync_head(draw<uint32_t>(rng, 1, 40)));
            break;
        case fault_t::idle_stray:
            model_.inject_in(stray_sync(rng));
            break;
        default:
            break;
    }
}

}  // namespace soak
