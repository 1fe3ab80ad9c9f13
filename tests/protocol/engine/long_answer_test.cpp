// SPDX-License-Identifier: MIT
// Answers that take longer to arrive than a timer period: every copy of a
// request draws the whole answer again, the device sending it in pieces as
// it produces them. The device's clock moves with the engine's timer passes,
// 20 ms a pass, so how the pieces and the copies interleave is fixed by the
// test. Each request must complete, once, with its own answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "case_name.h"
#include "protocol/engine/engine_fixture.h"

namespace velmo::engine_test {
namespace {

using bytes_t = std::vector<uint8_t>;
using case_names::PrintTo;
using std::chrono::milliseconds;

struct long_answer_case_t {
    const char* name;
    uint32_t size;          // of the answer frame
    uint32_t bytes_a_pass;  // the device's rate, per 20 ms
};

const long_answer_case_t long_answer_cases[] = {
    // The largest frame the receive buffer holds, near the full-speed rate.
    {"OneMebibyteAt750KBps", 1048576, 15000},
    // A device that produces its data slowly.
    {"NinetySixKibibytesAt64KBps", 98304, 1280},
};

// The answer to the request carrying token, size bytes in all.
bytes_t long_answer(uint16_t command, uint8_t token, uint32_t size) {
    bytes_t data(size - 11);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 31 + i / 509 + token);
    }
    data[0] = token;
    return sim::make_response(command, 0x01, data);
}

class LongAnswerTest : public engine_fixture_t, public testing::WithParamInterface<long_answer_case_t> {
protected:
    LongAnswerTest() {
        device_clock_ = [clock = clock_] { return clock->now(); };
    }

    void SetUp() override {
        engine_fixture_t::SetUp();
        const long_answer_case_t c = GetParam();
        // The device produces one answer at a time, at its rate: an answer
        // to a copy that came while it was busy begins once it is done.
        auto busy_until = std::make_shared<sim::time_point_t>();
        device().set_default_policy(
            sim::policy_t::timed_reply([c, clock = clock_, busy_until](const sim::received_frame_t& request) {
                const bytes_t answer = long_answer(request.command, request.payload()[0], c.size);
                const sim::time_point_t arrived = clock->now();
                const auto start =
                    std::chrono::duration_cast<milliseconds>(std::max(arrived, *busy_until) - arrived);
                std::vector<sim::timed_chunk_t> chunks;
                milliseconds after = start;
                for (uint32_t at = 0; at < answer.size(); at += c.bytes_a_pass) {
                    after += milliseconds(timer_service_t::tick_ms);
                    const auto end = answer.begin() + std::min<size_t>(answer.size(), at + c.bytes_a_pass);
                    chunks.push_back({bytes_t(answer.begin() + at, end), after});
                }
                *busy_until = arrived + after;
                return chunks;
            }));
    }

    // One pass: the device's clock moves on, the engine takes what came
    // due, then the timer pass runs and whatever it brings is sent.
    void step() {
        clock_->advance();
        device().clock_moved();
        // Once both have completed, nothing is read but the idle polls.
        ASSERT_TRUE(eventually([&] {
            const auto next = device().next_in_ready();
            return !next || *next > clock_->now() || log().responses().size() == 2;
        }));
        const size_t frames = device().frame_count();
        ASSERT_TRUE(tick_.run_passes(1));
        // A copy an expiry brings reaches the device within the pass.
        eventually([&] { return device().frame_count() > frames; }, milliseconds(5));
    }

    const std::shared_ptr<device_pass_clock_t> clock_ = std::make_shared<device_pass_clock_t>();
};

TEST_P(LongAnswerTest, EachRequestCompletesWithItsOwnAnswer) {
    const long_answer_case_t c = GetParam();
    queue_command(0x0E00, {0});
    queue_command(0x0E01, {1});
    ASSERT_TRUE(device().wait_for_frames(1, patience));
    // 20 s of device time: each answer takes 1.5 s, its copies' answers
    // follow it.
    for (int k = 0; k < 1000 && log().responses().size() < 2 && !HasFatalFailure(); ++k) {
        step();
    }
    ASSERT_EQ(log().responses().size(), 2U) << device().frame_count() << " copies sent";
    for (uint8_t k = 0; k < 2; ++k) {
        EXPECT_TRUE(log().responses()[k].frame == long_answer(static_cast<uint16_t>(0x0E00 + k), k, c.size))
            << "completion " << int{k} << " carries another answer";
    }
    EXPECT_TRUE(log().errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Rates, LongAnswerTest, testing::ValuesIn(long_answer_cases), case_names::by_row);

}  // namespace
}  // namespace velmo::engine_test
