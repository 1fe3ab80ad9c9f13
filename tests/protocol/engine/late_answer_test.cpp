// SPDX-License-Identifier: MIT
// A device that answers late: every copy of a request is answered, in order,
// 480 to 540 ms after it arrived, so an answer may come after the request's
// 500 ms timer has sent another copy, whose answer follows it. The device's
// clock moves with the engine's timer passes, 20 ms a pass, so which comes
// first is fixed by the test and not by the machine. Every completion must
// carry its own request's answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "case_name.h"
#include "protocol/engine/engine_fixture.h"
#include "transfer/transfer.h"

namespace velmo::engine_test {
namespace {

using bytes_t = std::vector<uint8_t>;
using std::chrono::milliseconds;

// Answer delays of successive requests. Those above 520 ms come after the
// timer of their copy has expired (in the 26th pass, at 520 ms of device
// time), so the request is sent twice and both copies are answered.
constexpr int delays_ms[] = {540, 480, 535, 500, 525, 490, 540, 485, 530, 495, 521, 540};
constexpr int requests = static_cast<int>(std::size(delays_ms));
constexpr bool sent_twice(int delay_ms) { return delay_ms > 520; }

// Steps the engine in lockstep with the device: before each timer pass the
// device's clock moves on by the pass's 20 ms, and the test waits until the
// engine has done all it does in answer to that (judged the answers come due,
// sent what they bring) and after the pass until it has sent what an expiry
// brings. So a frame leaves in the pass in which it is armed, and the device
// times its answer from there, as it would in real time.
class LateAnswerTest : public engine_fixture_t {
protected:
    LateAnswerTest() {
        device_clock_ = [clock = clock_] { return clock->now(); };
    }

    void step() {
        const size_t sent_before = device().in_sent();
        sim::clear_calls();
        clock_->advance();
        device().clock_moved();
        ASSERT_NO_FATAL_FAILURE(settle_answers(sent_before));
        ASSERT_NO_FATAL_FAILURE(settle_sending());
        const int32_t armed = head_timer_id();
        const auto due = expiry_pass_.find(armed);
        const bool expires = due != expiry_pass_.end() && due->second == passes_ + 1;
        ASSERT_TRUE(tick_.run_passes(1));
        ++passes_;
        if (expires) {
            ASSERT_NE(await_new_timer(armed), 0) << "no retransmission after the expiry";
            ASSERT_NO_FATAL_FAILURE(settle_sending());
        }
    }
    void steps(int count) {
        for (int k = 0; k < count && !testing::Test::HasFatalFailure(); ++k) {
            step();
        }
    }
    // Steps until done holds, at most limit times; true if it came to hold.
    template <class Done>
    bool step_until(Done done, int limit) {
        for (int k = 0; k < limit && !done(); ++k) {
            step();
            if (testing::Test::HasFatalFailure()) {
                return false;
            }
        }
        return done();
    }

    // Waits until the engine has taken every answer that is due and has made
    // another device call after the read that brought the last of them, so
    // it has judged them all.
    void settle_answers(size_t sent_before) {
        ASSERT_TRUE(eventually([&] {
            const auto next = device().next_in_ready();
            return !next || *next > clock_->now();
        }));
        const size_t answers = device().in_sent() - sent_before;
        if (answers == 0) {
            return;
        }
        ASSERT_TRUE(eventually([&] {
            size_t read = 0;
            for (const sim::call_t& call : sim::calls({"usb_bulk_read", "usb_bulk_write"})) {
                if (read == answers) {
                    return true;
                }
                read += call.function == "usb_bulk_read" && call.result > 0 ? 1 : 0;
            }
            return false;
        })) << "the engine did not go on after taking "
            << answers << " answers";
    }

    // Waits until every transmission armed so far has reached the device and
    // the head is either awaiting its answer or held back: a head never sent
    // waits only while frames are unanswered (the devices here answer each
    // frame once; where one loses a frame, the test waits for what follows).
    void settle_sending() {
        ASSERT_TRUE(eventually([&] {
            const int32_t id = head_timer_id();
            if (id != 0 && expiry_pass_.emplace(id, passes_ + passes_to_expiry).second) {
                ++transmissions_;
            }
            if (device().frame_count() < transmissions_) {
                return false;
            }
            if (queued() == 0 || id != 0) {
                return true;
            }
            return device().frame_count() > device().in_sent();
        })) << "the engine did not send";
    }

    // The rows of the frames the device got    // The rows of the frames the device got, in order, by their
    // first payload byte.
    static std::vector<int> rows_seen() {
        std::vector<int> rows;
        for (const sim::received_frame_t& frame : device().frames()) {
            rows.push_back(frame.payload()[0]);
        }
        return rows;
    }

    const std::shared_ptr<device_pass_clock_t> clock_ = std::make_shared<device_pass_clock_t>();
    int passes_ = 0;
    size_t transmissions_ = 0;
    // The pass in which the timer of each transmission expires.
    std::map<int32_t, int> expiry_pass_;
};

// The rows of the frames the device must get: each row once, or twice when
// its answer comes after its timer has expired; extra_row once more.
std::vector<int> rows_sent(int extra_row = -1) {
    std::vector<int> rows;
    for (int k = 0; k < requests; ++k) {
        const size_t copies = (sent_twice(delays_ms[k]) ? 2U : 1U) + (k == extra_row ? 1U : 0U);
        rows.insert(rows.end(), copies, k);
    }
    return rows;
}

// Each answer carries the first payload byte of its request, and comes after
// the delay of the row that byte names.
sim::policy_t late_echo() {
    return sim::policy_t::reply([](const sim::received_frame_t& request) {
               return std::vector<bytes_t>{
                   sim::make_response(request.command, 0x01, bytes_t{request.payload()[0]})};
           })
        .after([](const sim::received_frame_t& request) {
            return milliseconds(delays_ms[request.payload()[0]]);
        });
}

TEST_F(LateAnswerTest, EveryCommandCompletesWithItsOwnAnswer) {
    device().set_default_policy(late_echo());
    for (int k = 0; k < requests; ++k) {
        queue_command(static_cast<uint16_t>(0x0B00 + k), {static_cast<uint8_t>(k)});
    }
    ASSERT_TRUE(step_until([] { return callback_log_t::instance().responses().size() == requests; },
                           requests * (passes_to_expiry + 30)));

    const std::vector<response_t> responses = log().responses();
    for (int k = 0; k < requests; ++k) {
        const auto command = static_cast<uint16_t>(0x0B00 + k);
        EXPECT_EQ(responses[k].frame, sim::make_response(command, 0x01, bytes_t{static_cast<uint8_t>(k)}))
            << "completion " << k << " carries another request's answer";
    }
    EXPECT_EQ(rows_seen(), rows_sent());
    EXPECT_TRUE(log().errors().empty());
}

// A train of blocks whose first bytes name their rows; the device rejects
// the first copy of one block that it gets twice. The rejection must bring
// that block again, and every block must complete with its own answer.
TEST_F(LateAnswerTest, TrainRetransmitsTheRejectedBlockAndCompletesEachWithItsOwnAnswer) {
    constexpr uint8_t rejected = 6;
    static_assert(sent_twice(delays_ms[rejected]));
    bytes_t image(requests * block_size);
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = i % block_size == 0 ? static_cast<uint8_t>(i / block_size) : static_cast<uint8_t>(i * 13);
    }
    // Under the model's lock, as the reply runs.
    auto rejections = std::make_shared<int>(0);
    device().set_default_policy(
        sim::policy_t::reply([rejections](const sim::received_frame_t& request) {
            const bool reject = request.payload()[0] == rejected && (*rejections)++ == 0;
            // The request's checksum names it.
            const bytes_t token(request.bytes.end() - 2, request.bytes.end());
            return std::vector<bytes_t>{sim::make_response(request.command, reject ? 0x00 : 0x01, token)};
        }).after([](const sim::received_frame_t& request) {
            return milliseconds(delays_ms[request.payload()[0]]);
        }));
    ASSERT_EQ(queue_image(image.data(), static_cast<uint32_t>(image.size()), queue()), 0);
    std::vector<bytes_t> blocks;
    for (int k = 0; k < requests; ++k) {
        request_record_t record;
        const uint16_t code = k == 0              ? IMAGE_BLOCK_FIRST
                              : k == requests - 1 ? IMAGE_BLOCK_LAST
                                                  : IMAGE_BLOCK_MIDDLE;
        ASSERT_TRUE(make_request(record, code, image.data() + k * block_size, block_size));
        blocks.emplace_back(record.frame, record.frame + record.frame_length);
    }
    ASSERT_TRUE(step_until([] { return callback_log_t::instance().responses().size() == requests; },
                           requests * (passes_to_expiry + 30) + passes_to_expiry * 2));

    const std::vector<response_t> responses = log().responses();
    for (int k = 0; k < requests; ++k) {
        const bytes_t token(blocks[k].end() - 2, blocks[k].end());
        EXPECT_EQ(responses[k].frame, sim::make_response(responses[k].command, 0x01, token))
            << "block " << k << " completed with another block's answer";
    }
    // The rejected block thrice: its first copy, the one its timer sent and
    // the one the rejection brought.
    EXPECT_EQ(rows_seen(), rows_sent(rejected));
    const std::vector<sim::received_frame_t> frames = device().frames();
    for (const sim::received_frame_t& frame : frames) {
        EXPECT_EQ(frame.bytes, blocks[frame.payload()[0]]);
    }
    // The rejection came after the block's timer had sent it again, and
    // brought that block once more.
    const auto first = std::find_if(frames.begin(), frames.end(), [](const sim::received_frame_t& frame) {
        return frame.payload()[0] == rejected;
    });
    ASSERT_NE(first, frames.end());
    const sim::time_point_t rejection = first->arrival + milliseconds(delays_ms[rejected]);
    EXPECT_TRUE(std::any_of(first, frames.end(), [&](const sim::received_frame_t& frame) {
        return frame.payload()[0] == rejected && frame.arrival >= rejection;
    })) << "the rejected block was not sent again";
    EXPECT_TRUE(log().errors().empty());
}

// The first request goes out twice and the device answers only one copy;
// the other is lost. The request behind it waits for the missing answer until
// 1000 ms after the last copy left, and only once: the request after it
// follows its own answer at once.
struct lost_case_t {
    const char* name;
    int answered_copy;  // of the first request; the other one is lost
    int delay_ms;       // of that answer: both come in the 27th pass
};

using case_names::PrintTo;

const lost_case_t lost_cases[] = {
    {"SecondCopyLost", 1, 540},
    {"FirstCopyLost", 2, 20},
};

class LostCopyTest : public LateAnswerTest, public testing::WithParamInterface<lost_case_t> {
protected:
    void run_to_pass(int pass) { steps(pass - passes_); }
};

TEST_P(LostCopyTest, HoldsTheNextRequestBackFor1000MsOnce) {
    const lost_case_t c = GetParam();
    // Under the model's lock, as the reply runs.
    // Keyed by the request's row: GCC 12 at -O3 warns wrongly about a map
    // keyed by byte vectors.
    auto copies = std::make_shared<std::map<uint8_t, int>>();
    device().set_default_policy(sim::policy_t::reply([c, copies](const sim::received_frame_t& request) {
                                    const int copy = ++(*copies)[request.payload()[0]];
                                    if (request.payload()[0] == 0 && copy != c.answered_copy) {
                                        return std::vector<bytes_t>{};
                                    }
                                    return std::vector<bytes_t>{sim::make_response(
                                        request.command, 0x01, bytes_t{request.payload()[0]})};
                                }).after([c](const sim::received_frame_t& request) {
        return milliseconds(request.payload()[0] == 0 ? c.delay_ms : timer_service_t::tick_ms);
    }));
    const bytes_t first = queue_command(0x0C00, {0});
    const bytes_t held = queue_command(0x0C01, {1});
    const bytes_t next = queue_command(0x0C02, {2});
    ASSERT_TRUE(device().wait_for_frames(1, patience));
    run_to_pass(passes_to_expiry);
    ASSERT_EQ(device().frame_count(), 2U) << "no copy after the expiry";
    // The copy left after the pass just made: the 1000 ms count from there.
    const int left_pass = passes_;
    run_to_pass(left_pass + 1);
    ASSERT_EQ(log().responses().size(), 1U);
    run_to_pass(left_pass + passes_to_quiet_end - 1);
    EXPECT_FALSE(device().wait_for_frames(3, quiet_window)) << "sent while the lost answer could still come";
    run_to_pass(left_pass + passes_to_quiet_end);
    ASSERT_TRUE(device().wait_for_frames(3, patience)) << "held back for more than 1000 ms";
    steps(1);
    ASSERT_TRUE(device().wait_for_frames(4, patience)) << "held back a second time";
    steps(1);
    ASSERT_EQ(log().responses().size(), 3U);

    EXPECT_EQ(frames_seen(), (std::vector<bytes_t>{first, first, held, next}));
    const std::vector<response_t> responses = log().responses();
    for (uint8_t k = 0; k < 3; ++k) {
        EXPECT_EQ(responses[k].frame, sim::make_response(static_cast<uint16_t>(0x0C00 + k), 0x01, bytes_t{k}))
            << "completion " << int{k};
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, LostCopyTest, testing::ValuesIn(lost_cases), case_names::by_row);

}  // namespace
}  // namespace velmo::engine_test
