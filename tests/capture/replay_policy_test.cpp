// SPDX-License-Identifier: MIT
// The recorded device played back by the model: which answer each copy of a
// request gets, when it becomes ready, and silence for what the capture
// never saw.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "sim/model/replay.h"

namespace {

using namespace std::chrono_literals;
using sim::bytes_t;
using sim::recorded_transfer_t;

const bytes_t request_a = sim::make_frame(0x0042, bytes_t{0x01});
const bytes_t request_b = sim::make_frame(0x0043, bytes_t{0x02});
// The last argument here separates a refusal from an acceptance: the test of accepted requests
// expects no report for answer_1 (0x00), but one each for answer_2 and answer_b (0x01).
const bytes_t answer_1 = sim::make_response(0x0042, 0x00);
const bytes_t answer_2 = sim::make_response(0x0042, 0x01);
const bytes_t answer_b = sim::make_response(0x0043, 0x01, bytes_t{0x07});
const bytes_t junk = {0x00, 0x1B, 0x55};

// The leading flag gives the direction: false is host to device, true is device to host.
recorded_transfer_t out_at(std::chrono::microseconds time, bytes_t bytes) {
    return {false, time, std::move(bytes)};
}
recorded_transfer_t in_at(std::chrono::microseconds time, bytes_t bytes) {
    return {true, time, std::move(bytes)};
}

// A model on a clock of the test's own, playing the recording back.
class ReplayPolicyTest : public testing::Test {
protected:
    // The policy is the model's default, so it must be installed before the first request is sent.
    void play(const std::vector<recorded_transfer_t>& recording) {
        model_.set_default_policy(sim::replay_policy(recording));
    }

    // What the device sends after request arrives now: each IN chunk with
    // how long after the arrival it became ready.
    std::vector<std::pair<bytes_t, std::chrono::milliseconds>> answer_to(const bytes_t& request) {
        // Taken before the loop moves now_, so every chunk's delay is measured from the request
        // and not from the chunk before it.
        const sim::time_point_t arrival = now_;
        model_.out(request);
        std::vector<std::pair<bytes_t, std::chrono::milliseconds>> chunks;
        // Each pass takes one chunk and the loop ends when none is pending, so a request met with
        // silence gives an empty list.
        while (const std::optional<sim::time_point_t> ready = model_.next_in_ready()) {
            // The model reads this clock, so it is moved to the chunk's ready time before the
            // take; max keeps it from running backwards.
            now_ = std::max(now_, *ready);
            bytes_t buffer(4096);
            const sim::transfer_result_t taken = model_.take_in(buffer);
            buffer.resize(static_cast<size_t>(taken.value));
            chunks.emplace_back(buffer,
                                std::chrono::duration_cast<std::chrono::milliseconds>(*ready - arrival));
        }
        // Puts a second between requests, so the next arrival never coincides with the last chunk
        // taken.
        now_ += 1s;
        return chunks;
    }

    // Declared before model_, whose clock reads it through this.
    sim::time_point_t now_{};
    sim::device_model_t model_{[this] { return now_; }};
};

TEST_F(ReplayPolicyTest, EachCopyGetsWhatFollowedTheSameCopyInTheCapture) {
    // Delays run from the matching copy: 10 - 0 = 10 ms for the first request_a, 45 - 20 = 25 ms
    // for the second, 51 - 50 = 1 ms for request_b. Asking for request_b first shows that its
    // place in the recording does not matter.
    play({out_at(0us, request_a), in_at(10ms, answer_1), out_at(20ms, request_a), in_at(45ms, answer_2),
          out_at(50ms, request_b), in_at(51ms, answer_b)});
    using chunks_t = std::vector<std::pair<bytes_t, std::chrono::milliseconds>>;
    EXPECT_EQ(answer_to(request_b), (chunks_t{{answer_b, 1ms}}));
    EXPECT_EQ(answer_to(request_a), (chunks_t{{answer_1, 10ms}}));
    EXPECT_EQ(answer_to(request_a), (chunks_t{{answer_2, 25ms}}));
    EXPECT_EQ(answer_to(request_a), chunks_t{});  // the capture saw only two copies
    EXPECT_EQ(answer_to(sim::make_frame(0x0044, {})), chunks_t{});
}

TEST_F(ReplayPolicyTest, JunkAndAnswerComeAsTheyCameAfterASplitRequestWithItsFill) {
    const bytes_t head(request_a.begin(), request_a.begin() + 4);
    const bytes_t tail(request_a.begin() + 4, request_a.end());
    // The wait counts from the chunk that completes the request, at 1 ms: 31 - 1 = 30 and 33 - 1 =
    // 32. Neither the head at 0 ms nor the fill at 2 ms is the starting point.
    play({out_at(0us, head), out_at(1ms, tail), out_at(2ms, bytes_t(21, 0x00)), in_at(31ms, junk),
          in_at(33ms, answer_2)});
    using chunks_t = std::vector<std::pair<bytes_t, std::chrono::milliseconds>>;
    EXPECT_EQ(answer_to(request_a), (chunks_t{{junk, 30ms}, {answer_2, 32ms}}));
}

TEST_F(ReplayPolicyTest, OnlyRequestsAnsweredPositivelyAreToldAccepted) {
    bytes_t corrupt = answer_2;
    // Flips every bit of the last byte, so the frame is damaged although it was built as a
    // positive answer.
    corrupt.back() ^= 0xFF;
    const bytes_t request_c = sim::make_frame(0x0044, bytes_t{0x03});
    std::vector<uint16_t> accepted;
    // In order, the copies of request_a meet a refusal, a corrupt answer, then junk followed by a
    // positive answer; only the third is reported. request_c has no answer before request_b goes
    // out, so the answer at 9 ms counts for request_b alone.
    model_.set_default_policy(sim::replay_policy(
        std::vector<recorded_transfer_t>{out_at(0us, request_a), in_at(1ms, answer_1), out_at(2ms, request_a),
                                         in_at(3ms, corrupt), out_at(4ms, request_a), in_at(5ms, junk),
                                         in_at(6ms, answer_2), out_at(7ms, request_c), out_at(8ms, request_b),
                                         in_at(9ms, answer_b)},
        [&](const sim::received_frame_t& request) { accepted.push_back(request.command); }));
    for (const bytes_t& request : {request_a, request_a, request_a, request_c, request_b}) {
        answer_to(request);
    }
    EXPECT_EQ(accepted, (std::vector<uint16_t>{0x0042, 0x0043}));
}

TEST_F(ReplayPolicyTest, WhatTheDeviceSentBeforeAnyRequestIsNotPlayed) {
    play({in_at(0us, answer_b), out_at(5ms, request_a)});
    EXPECT_TRUE(answer_to(request_a).empty());
    // The early answer is not left queued either, where a later read would find it.
    EXPECT_EQ(model_.in_queued(), 0U);
}

}  // namespace
