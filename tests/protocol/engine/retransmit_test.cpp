// SPDX-License-Identifier: MIT
// Retransmission, with the timer passes counted out by the test: a silent
// device gets the frame again after every expiry, and no expiry of a timer
// that no longer guards an unanswered transmission sends anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "case_name.h"
#include "protocol/engine/engine_fixture.h"
#include "timer/memory_budget.h"

namespace velmo::engine_test {
namespace {

using case_names::PrintTo;

using bytes_t = std::vector<uint8_t>;

class RetransmitTest : public engine_fixture_t {
protected:
    // True while the test should see no new transmission of the head.
    bool head_stays_armed_under(int32_t armed) {
        return !eventually([&] { return head_timer_id() != armed; }, quiet_window);
    }

    std::atomic<bool> callback_entered_{false};
};

TEST_F(RetransmitTest, SilentDeviceGetsTheFrameAgainAfterEvery26thPassWithoutLimit) {
    constexpr int retransmissions = 3;
    for (int k = 0; k < retransmissions; ++k) {
        device().push_policy(sim::policy_t::silence());
    }
    // Held back so that the last transmission's timer can be seen at the
    // head before the answer completes it (the tick is gated: it cannot
    // expire meanwhile).
    device().push_policy(sim::policy_t::positive().after(std::chrono::seconds(1)));
    const bytes_t frame = queue_command(0x0401, {0x11, 0x22});
    int32_t armed = await_new_timer(0);
    ASSERT_NE(armed, 0);

    for (int k = 1; k <= retransmissions; ++k) {
        ASSERT_TRUE(device().wait_for_frames(static_cast<size_t>(k), patience));
        ASSERT_TRUE(tick_.run_passes(passes_to_expiry - 1));
        EXPECT_TRUE(head_stays_armed_under(armed)) << "sent again before the 26th pass, round " << k;
        ASSERT_TRUE(tick_.run_passes(1));
        const int32_t next = await_new_timer(armed);
        ASSERT_EQ(next, armed + 1) << "round " << k;
        armed = next;
    }

    ASSERT_TRUE(log().await_responses(1));
    EXPECT_EQ(frames_seen(), std::vector<bytes_t>(retransmissions + 1, frame));
    EXPECT_TRUE(eventually([this] { return queued() == 0; }));
    EXPECT_TRUE(log().errors().empty()) << "time-outs of a silent device are no errors";
}

// The first request is rejected once and completes with its retransmission;
// the timer of the rejected transmission then runs out, either while the
// next request awaits its answer or before that request is queued. The
// answer is held back long enough to watch for a retransmission.
struct stale_case_t {
    const char* name;
    bool while_awaiting;
};

class StaleTimerTest : public RetransmitTest, public testing::WithParamInterface<stale_case_t> {};

TEST_P(StaleTimerTest, ExpiryOfARejectedTransmissionsTimerSendsNothing) {
    constexpr int half_way = passes_to_expiry / 2;
    device().push_policy(sim::policy_t::negative());
    const bytes_t first = queue_command(0x0501);
    ASSERT_TRUE(log().await_responses(1));
    ASSERT_TRUE(eventually([this] { return queued() == 0; }));
    ASSERT_TRUE(tick_.run_passes(half_way));

    device().push_policy(sim::policy_t::positive().after(quiet_window * 4));
    bytes_t second;
    if (GetParam().while_awaiting) {
        second = queue_command(0x0502);
        ASSERT_TRUE(device().wait_for_frames(3, patience));
        ASSERT_TRUE(tick_.run_passes(passes_to_expiry - half_way));
    } else {
        ASSERT_TRUE(tick_.run_passes(passes_to_expiry - half_way));
        second = queue_command(0x0502);
    }
    const int32_t armed = await_new_timer(0);
    ASSERT_NE(armed, 0);
    EXPECT_TRUE(head_stays_armed_under(armed)) << "the stale expiry woke the transmit loop";
    ASSERT_TRUE(log().await_responses(2));
    const bytes_t third = queue_command(0x0503);
    ASSERT_TRUE(log().await_responses(3));

    EXPECT_EQ(frames_seen(), (std::vector<bytes_t>{first, first, second, third}));
    const std::vector<response_t> responses = log().responses();
    EXPECT_EQ(responses[1].command, 0x0502);
    EXPECT_EQ(responses[2].command, 0x0503) << "an answer to a duplicate completed the last request";
}

INSTANTIATE_TEST_SUITE_P(Expiry, StaleTimerTest,
                         testing::Values(stale_case_t{"WhileTheNextRequestAwaitsItsAnswer", true},
                                         stale_case_t{"WhileTheQueueIsEmpty", false}),
                         case_names::by_row);

TEST_F(RetransmitTest, ExpiryDuringAResponseCallbackSendsNothing) {
    log().on_each_response([this](const response_t& response) {
        if (response.command == 0x0601) {
            callback_entered_ = true;
            callback_gate_.wait();
        }
    });
    const bytes_t first = queue_command(0x0601);
    const int32_t armed = await_new_timer(0);
    ASSERT_NE(armed, 0);
    ASSERT_TRUE(eventually([this] { return callback_entered_.load(); }));

    ASSERT_TRUE(tick_.run_passes(passes_to_expiry));
    EXPECT_TRUE(head_stays_armed_under(armed)) << "the answered request was sent again";
    callback_gate_.open();

    ASSERT_TRUE(eventually([this] { return queued() == 0; }));
    const bytes_t second = queue_command(0x0602);
    ASSERT_TRUE(log().await_responses(2));
    EXPECT_EQ(frames_seen(), (std::vector<bytes_t>{first, second}));
    EXPECT_EQ(log().responses()[1].command, 0x0602);
}

// While the device reads nothing, every expiry finds the last copy still
// waiting to leave: it is renewed, not joined by another.
TEST_F(RetransmitTest, StalledDeviceGetsAtMostOneExtraCopyWhateverTheExpiries) {
    // Each distinct frame is answered once, so copies draw no answers that
    // could complete later requests.
    // A list, not a set: GCC 12 at -O2 warns falsely about the memcmp that
    // ordering vectors inlines (-Wstringop-overread).
    auto answered = std::make_shared<std::vector<bytes_t>>();  // under the model's lock
    device().set_default_policy(sim::policy_t::reply([answered](const sim::received_frame_t& request) {
        if (std::find(answered->begin(), answered->end(), request.bytes) != answered->end()) {
            return std::vector<bytes_t>{};
        }
        answered->push_back(request.bytes);
        return std::vector<bytes_t>{sim::make_response(request.command, 0x01)};
    }));
    device().stall_out(true);
    const bytes_t frame = queue_command(0x0701);
    for (int expiry = 0; expiry < 3; ++expiry) {
        ASSERT_NE(expire_head_timer(), 0) << "expiry " << expiry;
    }
    device().stall_out(false);
    ASSERT_TRUE(log().await_responses(1));
    // The unanswered copy would hold the next request back for 1000 ms.
    ASSERT_TRUE(tick_.run_passes(passes_to_quiet_end));
    const bytes_t after = queue_command(0x0702);
    ASSERT_TRUE(log().await_responses(2));

    const std::vector<bytes_t> seen = frames_seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), after);
    const auto copies = std::count(seen.begin(), seen.end(), frame);
    EXPECT_GE(copies, 1);
    EXPECT_LE(copies, 2) << "a copy was added at every expiry";
    EXPECT_TRUE(log().errors().empty());
}

// Without memory for a timer entry the engine sends nothing, rather than a
// transmission that no timer would ever send again, and sends once there
// is; nothing is thrown on its transmit thread.
class TimerMemoryTest : public engine_fixture_t {
protected:
    TimerMemoryTest() {
        budget_.refuse();
        timer_memory_ = &budget_;
    }

    memory_budget_t budget_;
};

TEST_F(TimerMemoryTest, RequestWaitsForItsTimerAndThenGoesOut) {
    // Nothing is armed while the queue is empty: what is refused from here
    // on are the transmit loop's attempts.
    const int before = budget_.refused();
    const bytes_t frame = queue_command(0x0405, {0x42});
    ASSERT_TRUE(eventually([&] { return budget_.refused() >= before + 2; }))
        << "the transmit loop stopped trying";
    EXPECT_FALSE(eventually([] { return !frames_seen().empty(); }, quiet_window)) << "sent without a timer";
    EXPECT_EQ(head_timer_id(), 0);
    budget_.allow();
    ASSERT_TRUE(log().await_responses(1));
    EXPECT_EQ(frames_seen(), std::vector<bytes_t>{frame});
}

}  // namespace
}  // namespace velmo::engine_test
