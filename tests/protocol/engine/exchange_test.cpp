// SPDX-License-Identifier: MIT
// Requests against a device that answers at once or after a delay: what
// reaches the wire, the one-at-a-time order, and how answers are judged.
// No timer expires in these tests: every retransmission seen is one that an
// answer caused.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "protocol/engine/engine_fixture.h"
#include "protocol/frame_observer.h"

namespace velmo::engine_test {
namespace {

using case_names::PrintTo;

using bytes_t = std::vector<uint8_t>;
using std::chrono::milliseconds;

// ---- The frame on the wire ----

struct wire_case_t {
    const char* name;
    uint16_t command;
    bytes_t payload;
    bytes_t frame;  // as the device must get it
    size_t fill;    // zero bytes after it, up to a multiple of 32
};

const wire_case_t wire_cases[] = {
    {"NoPayload", 0x0102, {}, {0x1B, 0xFD, 0x02, 0x00, 0x00, 0x00, 0x02, 0x01, 0xB4, 0xE2}, 22},
    {"OneByte", 0x0010, {0x01}, {0x1B, 0xFD, 0x03, 0x00, 0x00, 0x00, 0x10, 0x00, 0x01, 0x1E, 0xDF}, 21},
    {"FillsExactly", 0x0042, bytes_t(22, 0xA5), sim::make_frame(0x0042, bytes_t(22, 0xA5)), 0},
    {"OnePastAGranule", 0x0042, bytes_t(23, 0x1B), sim::make_frame(0x0042, bytes_t(23, 0x1B)), 31},
};

class WireTest : public engine_fixture_t, public testing::WithParamInterface<wire_case_t> {};

TEST_P(WireTest, FrameReachesTheDeviceByteForByteThenZeroFill) {
    const wire_case_t& c = GetParam();
    EXPECT_EQ(queue_command(c.command, c.payload), c.frame);
    ASSERT_TRUE(log().await_responses(1));

    const std::vector<sim::call_t> sent = writes();
    ASSERT_EQ(sent.size(), c.fill == 0 ? 1U : 2U);
    EXPECT_EQ(sent[0].bytes, c.frame);
    EXPECT_EQ(sent[0].args[3], 5000) << "engine writes keep the standard time-out";
    if (c.fill != 0) {
        EXPECT_EQ(sent[1].bytes, bytes_t(c.fill, 0x00));
        EXPECT_EQ(sent[1].args[3], 5000);
    }
    EXPECT_EQ(frames_seen(), std::vector<bytes_t>{c.frame});
}

INSTANTIATE_TEST_SUITE_P(Frames, WireTest, testing::ValuesIn(wire_cases), case_names::by_row);

// ---- One request in flight ----

class OrderTest : public engine_fixture_t {};

TEST_F(OrderTest, RequestsGoOutOneAtATimeAndAreAnsweredInOrder) {
    constexpr int count = 8;
    constexpr auto answer_delay = milliseconds(15);
    // Each answer carries the first payload byte of its request, so an
    // answer handed to the wrong request shows.
    device().set_default_policy(sim::policy_t::reply([](const sim::received_frame_t& request) {
                                    return std::vector<bytes_t>{sim::make_response(
                                        request.command, 0x01, bytes_t{request.payload()[0]})};
                                }).after(answer_delay));
    std::vector<bytes_t> requests;
    for (int k = 0; k < count; ++k) {
        requests.push_back(queue_command(static_cast<uint16_t>(0x0200 + k), {static_cast<uint8_t>(k)}));
    }
    ASSERT_TRUE(log().await_responses(count));

    EXPECT_EQ(frames_seen(), requests);
    const std::vector<response_t> responses = log().responses();
    ASSERT_EQ(responses.size(), static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        const auto command = static_cast<uint16_t>(0x0200 + k);
        EXPECT_EQ(responses[k].command, command) << "response " << k;
        EXPECT_EQ(responses[k].ok, 1);
        EXPECT_EQ(responses[k].frame, sim::make_response(command, 0x01, bytes_t{static_cast<uint8_t>(k)}));
    }

    // On the wire every request is followed by its answer before the next
    // request is written: frames and answers strictly alternate.
    std::string traffic;
    for (const sim::call_t& call : sim::calls({"usb_bulk_write", "usb_bulk_read"})) {
        if (call.function == "usb_bulk_write" && carries_frame(call)) {
            traffic += 'W';
        } else if (call.function == "usb_bulk_read" && call.result > 0) {
            traffic += 'R';
        }
    }
    std::string alternating;
    for (int k = 0; k < count; ++k) {
        alternating += "WR";
    }
    EXPECT_EQ(traffic, alternating);
    EXPECT_TRUE(log().errors().empty());
}

// ---- Waking an idle engine ----

struct wake_case_t {
    const char* name;
    uint16_t records;  // pushed at once, as a command or a train does
};

const wake_case_t wake_cases[] = {{"OneCommand", 1}, {"Train", 3}};

class IdleWakeTest : public engine_fixture_t, public testing::WithParamInterface<wake_case_t> {};

// Once the device has been polled twice with nothing queued, both loops
// wait for work: the transmit loop without a time limit, so only the push
// can wake it.
TEST_P(IdleWakeTest, APushWakesTheWaitingEngine) {
    const wake_case_t& c = GetParam();
    const size_t polls = reads().size();
    ASSERT_TRUE(eventually([&] { return reads().size() >= polls + 2; }));
    std::vector<bytes_t> pushed;
    ASSERT_TRUE(queue().push_all(c.records, [&](uint32_t index, request_record_t& slot) noexcept {
        make_request(slot, static_cast<uint16_t>(0x0500 + index), nullptr, 0);
        pushed.emplace_back(slot.frame, slot.frame + slot.frame_length);
    }));
    ASSERT_TRUE(log().await_responses(c.records));
    EXPECT_EQ(frames_seen(), pushed);
}

INSTANTIATE_TEST_SUITE_P(Pushes, IdleWakeTest, testing::ValuesIn(wake_cases), case_names::by_row);

// ---- Answers of any size ----

// libusb 0.1 reads in 16384-byte URBs and asks for the next one only after
// a full one, so a read longer than that loses an answer that ends exactly
// on a URB boundary. Each answer here is one transfer of the device.
struct answer_size_case_t {
    const char* name;
    uint32_t total;  // bytes of the answer frame
};

const answer_size_case_t answer_size_cases[] = {
    {"ShortOfOneUrb", 16383}, {"OneFullUrb", 16384},     {"OneUrbAndAByte", 16385},
    {"TwoFullUrbs", 32768},   {"LargestFrame", 1048576},
};

class AnswerSizeTest : public engine_fixture_t, public testing::WithParamInterface<answer_size_case_t> {};

TEST_P(AnswerSizeTest, ArrivesWholeWithoutARetransmission) {
    constexpr uint32_t response_overhead = 11;  // head, status, checksum
    bytes_t data(GetParam().total - response_overhead);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i ^ i >> 8);
    }
    const bytes_t answer = sim::make_response(0x0A01, 0x01, data);
    ASSERT_EQ(answer.size(), GetParam().total);
    device().push_policy(sim::policy_t::raw({answer}));
    const bytes_t request = queue_command(0x0A01);
    ASSERT_TRUE(log().await_responses(1));

    EXPECT_EQ(log().responses()[0].frame, answer);
    EXPECT_EQ(frames_seen(), std::vector<bytes_t>{request});
    for (const sim::call_t& read : reads()) {
        EXPECT_LE(read.args[2], 16384) << "an engine read longer than one URB";
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, AnswerSizeTest, testing::ValuesIn(answer_size_cases), case_names::by_row);

// ---- Judging answers ----

struct judging_case_t {
    const char* name;
    // The device's answers to the successive transmissions of the first request.
    std::vector<sim::policy_t> answers;
    size_t transmissions;  // how often the device gets that request
    bool completes;        // a response callback; otherwise one (0, -104)
    // An answer fails its checksum: it answers no copy, so the copy's own
    // answer is awaited, and the next request held, until more than 1000 ms
    // after the last copy left.
    bool holds_next = false;
};

const judging_case_t judging_cases[] = {
    {"Status01IsPositive", {sim::policy_t::positive({0x7E}, 0x01)}, 1, true},
    {"Status03IsPositive", {sim::policy_t::positive({0x7E}, 0x03)}, 1, true},
    {"StatusFFIsPositive", {sim::policy_t::positive({0x7E}, 0xFF)}, 1, true},
    {"Status00IsARejection", {sim::policy_t::negative(0x00), sim::policy_t::positive()}, 2, true},
    {"Status02IsARejection", {sim::policy_t::negative(0x02), sim::policy_t::positive()}, 2, true},
    {"WrongChecksumIsARejection",
     {sim::policy_t::bad_checksum(0x01), sim::policy_t::positive()},
     2,
     true,
     true},
    {"TwoRejectionsThenSuccess",
     {sim::policy_t::negative(), sim::policy_t::bad_checksum(), sim::policy_t::positive()},
     3,
     true,
     true},
    {"ThreeRejectionsGiveUp",
     {sim::policy_t::negative(), sim::policy_t::negative(0xFE), sim::policy_t::negative()},
     3,
     false},
    {"ThreeWrongChecksumsGiveUp",
     {sim::policy_t::bad_checksum(), sim::policy_t::bad_checksum(0x03), sim::policy_t::bad_checksum()},
     3,
     false,
     true},
};

class JudgingTest : public engine_fixture_t, public testing::WithParamInterface<judging_case_t> {};

// The judged request has two more queued behind it: they follow it when it
// completes and are dropped with it when it is given up.
TEST_P(JudgingTest, RejectionsRetransmitAndTheThirdEmptiesTheQueue) {
    const judging_case_t& c = GetParam();
    for (const sim::policy_t& answer : c.answers) {
        device().push_policy(answer);
    }
    const bytes_t judged = queue_command(0x0301, {0x01});
    const bytes_t second = queue_command(0x0302, {0x02});
    const bytes_t third = queue_command(0x0303, {0x03});

    std::vector<bytes_t> expected_frames(c.transmissions, judged);
    // Held: nothing more leaves until the hold's passes have been made.
    const auto after_the_hold = [&](const std::function<bool()>& settled) {
        if (!c.holds_next) {
            return;
        }
        ASSERT_TRUE(eventually(settled));
        EXPECT_FALSE(device().wait_for_frames(c.transmissions + 1, quiet_window)) << "not held";
        ASSERT_TRUE(tick_.run_passes(passes_to_quiet_end));
    };
    if (c.completes) {
        ASSERT_NO_FATAL_FAILURE(
            after_the_hold([] { return callback_log_t::instance().responses().size() == 1; }));
        ASSERT_TRUE(log().await_responses(3));
        expected_frames.push_back(second);
        expected_frames.push_back(third);
        const std::vector<response_t> responses = log().responses();
        const bytes_t answer = c.answers.back().answer(device().frames()[c.transmissions - 1])[0];
        EXPECT_EQ(responses[0].frame, answer);
        EXPECT_EQ(responses[0].command, 0x0301);
        EXPECT_EQ(responses[1].command, 0x0302);
        EXPECT_EQ(responses[2].command, 0x0303);
        EXPECT_TRUE(log().errors().empty());
    } else {
        ASSERT_TRUE(log().await_errors(1));
        ASSERT_TRUE(eventually([this] { return queued() == 0; })) << "the queue was not emptied";
        // A request queued afterwards starts afresh and completes.
        const bytes_t later = queue_command(0x0304);
        ASSERT_NO_FATAL_FAILURE(after_the_hold([] { return true; }));
        ASSERT_TRUE(log().await_responses(1));
        expected_frames.push_back(later);
        EXPECT_EQ(log().responses()[0].command, 0x0304);
        EXPECT_EQ(log().errors(), (std::vector<error_t>{{0, ERR_RESPONSE_REJECTED, {}}}));
    }
    EXPECT_EQ(frames_seen(), expected_frames);
    EXPECT_EQ(log().responses().size(), c.completes ? 3U : 1U);
}

INSTANTIATE_TEST_SUITE_P(Answers, JudgingTest, testing::ValuesIn(judging_cases), case_names::by_row);

// ---- A copy drained the moment it is written ----

// Holds the transmit loop right after it has written its first frame into
// the ring, until that frame's answer has completed it (or patience runs
// out): the receive loop drains the ring, writes the copy and reads its
// answer meanwhile, as it may whenever the transmit thread is preempted
// there.
class held_after_ring_write_t final : public iframe_observer_t {
public:
    void frame_sent(const uint8_t*, uint32_t) noexcept override {
        if (!held_.exchange(true)) {
            released_.set_value(callback_log_t::instance().await_responses(1));
        }
    }
    void frame_judged(const frame_header_t&, const uint8_t*, uint32_t, bool) noexcept override {}
    // Whether the answer completed the request while the loop was held.
    bool completed_while_held() { return released_.get_future().get(); }

private:
    std::atomic<bool> held_{false};
    std::promise<bool> released_;
};

class RingRaceTest : public engine_fixture_t {
protected:
    void SetUp() override {
        frame_observer_ = &observer_;
        engine_fixture_t::SetUp();
    }

    held_after_ring_write_t observer_;
};

TEST_F(RingRaceTest, ACopyThatLeavesBeforeTheTransmitLoopGoesOnIsAnswered) {
    queue_command(0x0042, {0x01});
    EXPECT_TRUE(observer_.completed_while_held()) << "the answer to a copy already on the wire was ignored";
    EXPECT_EQ(writes().size(), 2U) << "one copy and its zero fill, no retransmission";
}

}  // namespace
}  // namespace velmo::engine_test
