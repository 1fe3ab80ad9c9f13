// SPDX-License-Identifier: MIT
// One engine over the simulated device, built as CreateDevice builds it but
// with a timer thread whose passes the test lets through one by one: no
// timer expires unless the test says so.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "protocol/engine/callback_log.h"
#include "protocol/handler.h"
#include "protocol/request_queue.h"
#include "sim/libusb01/control.h"
#include "sim/model/device_model.h"
#include "timer/gated_tick.h"
#include "usb/device.h"

namespace velmo::engine_test {

// Passes of the engine's 500 ms timer: it expires in the 26th.
inline constexpr int passes_to_expiry = passes_until_fired(transmitter_t::retransmit_ms);
// Passes after the last frame left until a request that was held back while
// that frame's answer was missing goes out: more than 1000 ms on the
// engine's clock, which here moves 20 ms a pass, so in the 51st.
inline constexpr int passes_to_quiet_end = passes_until_fired(accounting_t::quiet_ms);
static_assert(passes_to_expiry == 26 && passes_to_quiet_end == 51);
// How long a test watches for something that must not happen. A slow
// machine can only make it miss a fault, never report one that is not there.
inline constexpr auto quiet_window = std::chrono::milliseconds(200);
inline constexpr int endpoint_out = device_endpoint_out;
inline constexpr int endpoint_in = device_endpoint_in;

// The engine's clock here: 20 ms for every tick the test lets through (made
// as a pass, or slept while no timer is armed), so that spans it counts in
// milliseconds agree with the passes a test lets through.
class engine_pass_clock_t final : public iengine_clock_t {
public:
    explicit engine_pass_clock_t(gated_tick_t& tick) : tick_(tick) {}
    engine_ms_t now() const noexcept override {
        return engine_ms_t(tick_.passed() * timer_service_t::tick_ms);
    }

private:
    gated_tick_t& tick_;
};

// The simulated device's time, for a model that must move with the engine:
// it moves only when the test makes a timer pass (advance() in each).
class device_pass_clock_t {
public:
    sim::time_point_t now() const { return sim::time_point_t(std::chrono::milliseconds(ms_.load())); }
    void advance() { ms_ += timer_service_t::tick_ms; }

private:
    std::atomic<int64_t> ms_{1000};
};

// A write of frame bytes, as opposed to the zero fill that follows them.
inline bool carries_frame(const sim::call_t& call) { return !call.bytes.empty() && call.bytes[0] == 0x1B; }

class engine_fixture_t : public testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        if (device_clock_) {
            sim::device_config_t config;
            config.model = std::make_shared<sim::device_model_t>(device_clock_);
            sim::configure({{config}});
        }
        log().reset();
        device_ = make_velmo_device();
        ASSERT_NE(device_, nullptr);
        ASSERT_EQ(device_->open(), 0);
        engine_ = std::make_unique<protocol_handler_t>(
            *device_, engine_parts_t{.queue = *queue_, .clock = clock_, .frame_observer = frame_observer_},
            callback_log_t::response, callback_log_t::error, unanswered_copies_t{},
            engine_seams_t{.tick = &tick_, .timer_memory = timer_memory_});
        ASSERT_TRUE(engine_->start());
        ASSERT_TRUE(tick_.await_entered(1));
    }

    void TearDown() override {
        callback_gate_.open();
        tick_.open();
        device().stall_out(false);
        if (engine_ != nullptr) {
            engine_->stop();
            engine_.reset();
        }
        device_.reset();
        for (const response_t& response : log().responses()) {
            EXPECT_NE(response.thread, std::this_thread::get_id()) << "response callback on a host thread";
        }
        for (const error_t& error : log().errors()) {
            EXPECT_NE(error.thread, std::this_thread::get_id()) << "error callback on a host thread";
        }
    }

    static callback_log_t& log() { return callback_log_t::instance(); }
    static sim::device_model_t& device() { return sim::model(); }

    // The engine's queue, its own and empty at the start of each test.
    request_queue_t& queue() { return *queue_; }

    // Queues one command request as SendCommand does; returns its frame.
    std::vector<uint8_t> queue_command(uint16_t command, std::vector<uint8_t> payload = {}) {
        request_record_t record;
        EXPECT_TRUE(make_request(record, command, payload.data(), static_cast<uint32_t>(payload.size())));
        EXPECT_TRUE(queue().push(record));
        return {record.frame, record.frame + record.frame_length};
    }

    // The id of the timer armed for the head's latest transmission; 0 with
    // no head or before its first transmission.
    int32_t head_timer_id() {
        request_record_t* head = queue().peek();
        return head == nullptr ? 0 : std::atomic_ref<int32_t>(head->timer_id).load();
    }
    // Waits until the head's transmission under a timer other than
    // previous has been armed; returns its id, 0 if none came.
    int32_t await_new_timer(int32_t previous) {
        int32_t id = 0;
        eventually([&] {
            id = head_timer_id();
            return id != 0 && id != previous;
        });
        return id == previous ? 0 : id;
    }
    // Lets the timer of the head's latest transmission expire and waits for
    // the new transmission it brings; returns the new timer's id. Whether
    // that puts another copy into the ring depends on whether the last one
    // has left it.
    int32_t expire_head_timer() {
        const int32_t armed = await_new_timer(0);
        EXPECT_TRUE(tick_.run_passes(passes_to_expiry));
        return await_new_timer(armed);
    }

    size_t queued() { return queue().count(); }

    // The engine's bulk transfers on one endpoint, in the order they ended.
    static std::vector<sim::call_t> transfers(std::string_view function, int endpoint) {
        std::vector<sim::call_t> chosen;
        for (sim::call_t& call : sim::calls({function})) {
            if (call.args.size() == 4 && call.args[1] == endpoint) {
                chosen.push_back(std::move(call));
            }
        }
        return chosen;
    }
    static std::vector<sim::call_t> reads() { return transfers("usb_bulk_read", endpoint_in); }
    static std::vector<sim::call_t> writes() { return transfers("usb_bulk_write", endpoint_out); }

    static std::vector<std::vector<uint8_t>> frames_seen() {
        std::vector<std::vector<uint8_t>> seen;
        for (const sim::received_frame_t& frame : device().frames()) {
            seen.push_back(frame.bytes);
        }
        return seen;
    }

    // Set before SetUp for an engine whose frames a test watches.
    iframe_observer_t* frame_observer_ = nullptr;
    // Set before SetUp for a device whose time is not the steady clock.
    sim::clock_fn_t device_clock_;
    // Once open, ticks come as real 20 ms sleeps, so stop() can join.
    gated_tick_t tick_{std::chrono::milliseconds(timer_service_t::tick_ms)};
    engine_pass_clock_t clock_{tick_};
    // Where the engine's timer entries come from; a test may set another
    // before SetUp.
    std::pmr::memory_resource* timer_memory_ = std::pmr::new_delete_resource();
    // Not on the stack: its slots take 19 MiB.
    std::unique_ptr<request_queue_t> queue_ = std::make_unique<request_queue_t>();
    device_ptr_t device_;
    std::unique_ptr<protocol_handler_t> engine_;
    // Callbacks that wait here are let go at the latest by TearDown.
    latch_t callback_gate_;
};

}  // namespace velmo::engine_test
