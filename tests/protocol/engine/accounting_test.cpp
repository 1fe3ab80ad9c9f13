// SPDX-License-Identifier: MIT
// Which frames answer which copy, as a host sees it: every completion must
// carry its own request's answer, whatever else the device's stream holds.
// The answers here echo their request's first payload byte, so a completion
// says whose answer it carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "protocol/engine/echo_device.h"
#include "protocol/engine/engine_fixture.h"

namespace velmo::engine_test {
namespace {

using bytes_t = std::vector<uint8_t>;
using std::chrono::milliseconds;

// A sync pair whose length field promises far more than ever comes.
bytes_t stray_sync() {
    bytes_t stray = sim::make_response(0x0F00, 0x01);
    stray[2] = 0xF0;
    stray[3] = 0xFF;
    stray[4] = 0x0F;
    stray[5] = 0x00;
    return stray;
}

// Junk that happens to hold a sync pair and a length: a whole frame whose
// checksum fails and that holds no other sync pair.
bytes_t false_frame() {
    bytes_t frame = sim::make_response(0x5AA5, 0x01, bytes_t{0x77, 0x66});
    frame.back() ^= 0x5A;
    return frame;
}

class AccountingTest : public engine_fixture_t {
protected:
    // Queues commands 0x0E00 + k carrying token k, for k below count.
    void queue_tokens(uint8_t count) {
        for (uint8_t k = 0; k < count; ++k) {
            queue_command(static_cast<uint16_t>(0x0E00 + k), {k});
        }
    }
    // Three requests, each answered with the chunks ahead and then, 30 ms
    // later, its echo; every copy after the first echoed at once. Each
    // completes once, with its own answer, and nothing is reported.
    void expect_no_shift_behind(std::vector<bytes_t> ahead) {
        device().set_default_policy(echo());
        device().push_policy(sim::policy_t::timed_reply([ahead](const sim::received_frame_t& request) {
            std::vector<sim::timed_chunk_t> chunks;
            for (const bytes_t& chunk : ahead) {
                chunks.push_back({chunk, milliseconds(0)});
            }
            chunks.push_back({echo_of(request.command, request.payload()[0]), milliseconds(30)});
            return chunks;
        }));
        queue_tokens(3);
        ASSERT_TRUE(log().await_responses(3));
        EXPECT_FALSE(
            eventually([] { return callback_log_t::instance().responses().size() > 3; }, quiet_window));
        expect_own_answers();
        EXPECT_TRUE(log().errors().empty());
    }
    // The first of two requests loses its first copy and completes with the
    // answer to the copy its expiry brings: the second is held now, for the
    // lost copy's answer.
    void hold_behind_a_lost_copy() {
        device().set_default_policy(echo());
        device().push_policy(sim::policy_t::silence());
        queue_tokens(2);
        ASSERT_TRUE(device().wait_for_frames(1, patience));
        // The copy the expiry brings is answered at once, maybe before its
        // timer could be seen: the answer tells that it went.
        ASSERT_NE(await_new_timer(0), 0);
        ASSERT_TRUE(tick_.run_passes(passes_to_expiry));
        ASSERT_TRUE(log().await_responses(1));
    }
    // Every completion so far carries the answer of its own request.
    void expect_own_answers() {
        const std::vector<response_t> responses = log().responses();
        for (size_t k = 0; k < responses.size(); ++k) {
            const auto token = static_cast<uint8_t>(k);
            EXPECT_EQ(responses[k].frame, echo_of(static_cast<uint16_t>(0x0E00 + k), token))
                << "completion " << k << " carries another answer";
        }
    }
};

// A positive frame whose first part came before the request left, and its
// rest after: it cannot answer the request, and must not complete it.
TEST_F(AccountingTest, AFrameBegunBeforeTheRequestLeftDoesNotCompleteIt) {
    const bytes_t stale = echo_of(0x0E07, 7);
    device().inject_in(bytes_t(stale.begin(), stale.begin() + 9));
    ASSERT_TRUE(eventually([] { return device().in_queued() == 0; }));
    device().push_policy(sim::policy_t::raw({bytes_t(stale.begin() + 9, stale.end()), echo_of(0x0E00, 0)}));
    queue_tokens(1);
    ASSERT_TRUE(log().await_responses(1));
    EXPECT_FALSE(eventually([] { return callback_log_t::instance().responses().size() > 1; }, quiet_window));
    expect_own_answers();
    EXPECT_EQ(frames_seen().size(), 1U) << "the stale frame was taken for a rejection";
}

// A false frame ahead of the answer is a rejection, so the request goes out
// again, but answers no copy: the first copy's answer is still due, and the
// next request waits for it instead of taking it for its own.
TEST_F(AccountingTest, AFalseFrameAheadOfTheAnswerShiftsNoCompletion) {
    expect_no_shift_behind({false_frame()});
}

// The same with a bare sync pair ahead of the false frame, whose length
// takes in the false frame's head: that is no answer either, and the frame
// it swallowed is still a rejection.
TEST_F(AccountingTest, ASyncPairThatSwallowedAFalseFrameIsNoAnswer) {
    expect_no_shift_behind({{0x1B, 0xFD, 0x04, 0x00, 0x00, 0x00}, false_frame()});
}

// The first copy is lost, so a copy is on the wire when the request after it
// is held; a stray sync pair then swallows that copy's answer. The end of the
// hold frees the answer, which counts: the next request goes out once and
// completes with its own answer, without waiting for another expiry. While
// the hold waits, reads end no later than it does.
TEST_F(AccountingTest, AnAnswerAStraySwallowedDuringAHoldIsCounted) {
    ASSERT_NO_FATAL_FAILURE(hold_behind_a_lost_copy());
    device().inject_in(stray_sync());
    device().inject_in(echo_of(0x0E09, 9));
    ASSERT_TRUE(eventually([] { return device().in_queued() == 0; }));

    // 980 ms after the copy left: the next read waits no longer than the
    // 21 ms that are left.
    ASSERT_TRUE(tick_.run_passes(passes_to_quiet_end - 2));
    const size_t before = reads().size();
    ASSERT_TRUE(eventually([&] {
        const std::vector<sim::call_t> now = reads();
        return now.size() > before + 1 && now.back().args[3] <= 21;
    })) << "a read outlasts the hold";
    EXPECT_EQ(device().frame_count(), 2U) << "sent while the answer could still come";

    ASSERT_TRUE(tick_.run_passes(2));
    ASSERT_TRUE(log().await_responses(2)) << "the next request waits for another expiry";
    expect_own_answers();
    EXPECT_EQ(frames_seen().size(), 3U);
}

// The quiet that ends a hold is a span in which the device was read and
// said nothing. Here every read fails while the clock passes the hold's
// end, and the answer still due waits in the device all along: the next
// request must still be held, or that answer, read once the reads work
// again, completes it.
TEST_F(AccountingTest, AHoldOutlastsReadsThatFail) {
    ASSERT_NO_FATAL_FAILURE(hold_behind_a_lost_copy());
    // The lost copy's answer comes while the device's reads fail.
    device().fail_in(sim::err_io);
    device().inject_in(echo_of(0x0E00, 0));
    ASSERT_TRUE(tick_.run_passes(passes_to_quiet_end + 2));
    const size_t failed_reads = reads().size();
    ASSERT_TRUE(eventually([&] { return reads().size() > failed_reads + 2; }));
    EXPECT_EQ(device().frame_count(), 2U) << "sent while no read could bring the answer still due";

    device().fail_in(0, 0);
    ASSERT_TRUE(log().await_responses(2));
    EXPECT_FALSE(eventually([] { return callback_log_t::instance().responses().size() > 2; }, quiet_window));
    expect_own_answers();
    EXPECT_EQ(frames_seen().size(), 3U);
}

// A write that fails with a code that says nothing left (a stalled endpoint)
// puts no copy on the wire: when the request's next copy has been answered,
// nothing is held for an answer that cannot come.
TEST_F(AccountingTest, AFrameWhoseWriteFailedOutrightHoldsNothingBack) {
    device().set_default_policy(echo());
    device().fail_out(-32, 1);
    queue_tokens(2);
    ASSERT_TRUE(eventually([] { return !writes().empty(); }));
    ASSERT_NE(await_new_timer(0), 0);
    ASSERT_TRUE(tick_.run_passes(passes_to_expiry));
    ASSERT_TRUE(log().await_responses(2)) << "the next request was held";
    expect_own_answers();
}

// A write that fails with an I/O error may or may not have reached the
// device. Here it did not, and an answer the device owed from before (the
// lost copy's, given up at the end of the hold) comes after it: it must not
// complete the request whose write failed, which goes out again on its
// timer and completes with its own answer.
TEST_F(AccountingTest, AnOwedAnswerAfterAnUnclearWriteCompletesNothing) {
    ASSERT_NO_FATAL_FAILURE(hold_behind_a_lost_copy());
    // The hold ends without the lost copy's answer, and the next request's
    // first write fails.
    device().fail_out(sim::err_io, 1);
    ASSERT_TRUE(tick_.run_passes(passes_to_quiet_end + 2));
    const auto frame_writes = [] {
        const std::vector<sim::call_t> all = writes();
        return std::count_if(all.begin(), all.end(), carries_frame);
    };
    ASSERT_TRUE(eventually([&] { return frame_writes() == 3; }));
    device().inject_in(echo_of(0x0E00, 0));
    ASSERT_TRUE(eventually([] { return device().in_queued() == 0; }));
    EXPECT_FALSE(eventually([] { return callback_log_t::instance().responses().size() > 1; }, quiet_window))
        << "the owed answer completed the request whose write failed";

    ASSERT_NE(await_new_timer(0), 0);
    ASSERT_TRUE(tick_.run_passes(passes_to_expiry));
    ASSERT_TRUE(log().await_responses(2));
    expect_own_answers();
    EXPECT_EQ(frames_seen().size(), 3U);
}

}  // namespace
}  // namespace velmo::engine_test
