// SPDX-License-Identifier: MIT
// How long a retransmission takes to reach the device once its timer has
// expired. The exports hide the timer passes, so this part builds an engine
// of the static core itself, with a tick that sleeps 20 ms like the real one
// and notes, before each pass, the time and the timer id held by the head
// request. A timer first seen before pass j was armed after pass j - 1, so
// it fires in pass j + 25 (the 26th after it was armed); the copy armed
// next is the one it sent, and it reaches the device some time later.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "api/process.h"
#include "engine_bench.h"
#include "protocol/handler.h"
#include "protocol/request_queue.h"
#include "usb/device.h"

using namespace velmo;

namespace {

using namespace std::chrono_literals;

constexpr size_t copies = 11;
constexpr size_t passes_to_fire = transmitter_t::retransmit_ms / timer_service_t::tick_ms;

struct pass_t {
    bench_clock::time_point at;
    int32_t head_timer_id;
};

int32_t head_timer_id() {
    request_record_t* head = request_queue().peek();
    return head == nullptr ? 0 : std::atomic_ref<int32_t>(head->timer_id).load();
}

class recording_tick_t final : public timer_tick_t {
public:
    void wait_tick() override {
        sleep_for_ms(timer_service_t::tick_ms);
        const pass_t pass{bench_clock::now(), head_timer_id()};
        std::lock_guard<std::mutex> guard(mutex_);
        passes_.push_back(pass);
    }

    std::vector<pass_t> passes() {
        std::lock_guard<std::mutex> guard(mutex_);
        return passes_;
    }

private:
    std::mutex mutex_;
    std::vector<pass_t> passes_;  // guarded by mutex_
};

// An engine of the core on a device of its own, ended in the order the
// exports use.
class core_connection_t {
public:
    explicit core_connection_t(timer_tick_t& tick) : device_(make_velmo_device()) {
        if (device_ == nullptr || device_->open() != 0) {
            return;
        }
        engine_ = std::make_unique<protocol_handler_t>(
            *device_, engine_parts_t{.queue = request_queue(), .clock = engine_clock()}, nullptr, nullptr,
            unanswered_copies_t{}, engine_seams_t{.tick = &tick});
        running_ = engine_->start();
    }
    ~core_connection_t() {
        if (engine_ != nullptr) {
            engine_->stop();
        }
        engine_.reset();
        device_.reset();
    }
    core_connection_t(const core_connection_t&) = delete;
    core_connection_t& operator=(const core_connection_t&) = delete;

    bool running() const noexcept { return running_; }

private:
    device_ptr_t device_;
    std::unique_ptr<protocol_handler_t> engine_;
    bool running_ = false;
};

// Index of the pass before which id was first seen at the head, or none.
std::optional<size_t> first_seen(const std::vector<pass_t>& passes, int32_t id) {
    for (size_t j = 0; j < passes.size(); ++j) {
        if (passes[j].head_timer_id == id) {
            return j;
        }
    }
    return std::nullopt;
}

// Copy n (from 1) travels under timer id n; the gap of copy n + 1 runs from
// the expiry of timer n. A sample whose next timer was armed before that
// expiry would contradict the method, and is left out.
std::vector<double> gaps_of(const std::vector<pass_t>& passes,
                            const std::vector<sim::received_frame_t>& frames) {
    std::vector<double> gaps;
    for (size_t n = 1; n < frames.size(); ++n) {
        const auto armed = first_seen(passes, static_cast<int32_t>(n));
        const auto next_armed = first_seen(passes, static_cast<int32_t>(n + 1));
        if (!armed || !next_armed || *armed + passes_to_fire >= passes.size()) {
            continue;
        }
        const size_t fired = *armed + passes_to_fire;
        const double gap = ms_between(passes[fired].at, frames[n].arrival);
        if (*next_armed > fired && gap >= 0) {
            gaps.push_back(gap);
        }
    }
    return gaps;
}

double mean_interval_ms(const std::vector<sim::received_frame_t>& frames) {
    if (frames.size() < 2) {
        return not_measured;
    }
    return ms_between(frames.front().arrival, frames.back().arrival) / static_cast<double>(frames.size() - 1);
}

}  // namespace

void measure_retransmit_gap(bench_stack_t& stack, results_t& results) {
    sim::device_model_t& device = stack.fresh_device();
    device.set_default_policy(sim::policy_t::silence());
    recording_tick_t tick;
    {
        core_connection_t connection(tick);
        request_record_t record;
        static const uint8_t payload[] = {0x01, 0x02, 0x03, 0x04};
        if (connection.running() && make_request(record, 0x0042, payload, sizeof payload)) {
            request_queue().push(record);
            device.wait_for_frames(copies, copies * 600ms);
            // Long enough for a pass to see the timer of the last copy.
            sleep_for_ms(2 * timer_service_t::tick_ms);
        }
    }
    const std::vector<pass_t> passes = tick.passes();
    const std::vector<sim::received_frame_t> frames = device.frames();
    const std::vector<double> gaps = gaps_of(passes, frames);
    results["gap_median_ms"] = median_of(gaps);
    results["gap_max_ms"] = max_of(gaps);
    results["gap_samples"] = static_cast<double>(gaps.size());
    results["copy_interval_ms"] = mean_interval_ms(frames);
}
