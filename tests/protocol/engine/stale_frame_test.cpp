// SPDX-License-Identifier: MIT
// A sync pair whose length field promises far more than ever comes (junk on
// the wire, a corrupted length) gathers every later answer into its frame.
// The engine gives up such a frame when the awaited transmission's timer
// expires and the frame began before that transmission left; a frame that
// began after it left is kept, however slowly it arrives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "case_name.h"
#include "protocol/engine/engine_fixture.h"

namespace velmo::engine_test {
namespace {

using bytes_t = std::vector<uint8_t>;
using std::chrono::milliseconds;

// A response frame whose length field claims nearly the whole receive
// buffer: its frame would end about a megabyte later.
bytes_t with_huge_length(bytes_t frame) {
    frame[2] = 0xF0;
    frame[3] = 0xFF;
    frame[4] = 0x0F;
    frame[5] = 0x00;
    return frame;
}

struct stale_case_t {
    const char* name;
    bool junk_before_request;  // else the first answer's own length is corrupt
    int expiries;              // until the request completes
};

using case_names::PrintTo;

const stale_case_t stale_cases[] = {
    // Junk that came before the request was sent cannot be its answer.
    {"JunkBeforeTheRequest", true, 1},
    // The corrupt answer began after the first copy left, so it is kept
    // until the second copy's timer expires.
    {"CorruptLengthInTheAnswer", false, 2},
};

class StaleFrameTest : public engine_fixture_t, public testing::WithParamInterface<stale_case_t> {};

TEST_P(StaleFrameTest, LinkComesBackWithinTwoTimerPeriods) {
    const stale_case_t& c = GetParam();
    const bytes_t answer = sim::make_response(0x0E01, 0x01);
    if (c.junk_before_request) {
        device().inject_in(with_huge_length(sim::make_response(0x0F00, 0x01)));
        ASSERT_TRUE(eventually([] { return device().in_queued() == 0; }));
    } else {
        device().push_policy(sim::policy_t::raw({with_huge_length(answer)}));
    }
    queue_command(0x0E01);
    ASSERT_TRUE(device().wait_for_frames(1, patience));
    // The corrupt answer must have been read before the next copy leaves:
    // bytes still with the device when it leaves count as coming after it.
    ASSERT_TRUE(eventually([] { return device().in_queued() == 0; }));
    for (int k = 1; k < c.expiries; ++k) {
        ASSERT_NE(expire_head_timer(), 0);
        ASSERT_TRUE(device().wait_for_frames(static_cast<size_t>(k + 1), patience));
        EXPECT_FALSE(eventually([] { return !callback_log_t::instance().responses().empty(); }, quiet_window))
            << "a frame dropped before its time, expiry " << k;
    }
    // This expiry gives the stale frame up: the request may complete before
    // its retransmission is armed.
    ASSERT_NE(await_new_timer(0), 0);
    ASSERT_TRUE(tick_.run_passes(passes_to_expiry));
    ASSERT_TRUE(log().await_responses(1)) << "no answer after " << c.expiries << " expiries";
    EXPECT_EQ(log().responses()[0].frame, answer);
    EXPECT_TRUE(log().errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Syncs, StaleFrameTest, testing::ValuesIn(stale_cases), case_names::by_row);

// An answer of nearly a megabyte to the transmission in flight, its first
// piece before the timer expires and the rest after it: not cut.
class LargeAnswerTest : public engine_fixture_t {};

TEST_F(LargeAnswerTest, ArrivingAcrossTheExpiryIsKeptWhole) {
    constexpr size_t first_piece = 4096;
    bytes_t data(1048576 - 11);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 31 + i / 509);
    }
    const bytes_t answer = sim::make_response(0x0E02, 0x01, data);
    device().push_policy(sim::policy_t::timed_reply([&answer](const sim::received_frame_t&) {
        return std::vector<sim::timed_chunk_t>{
            {bytes_t(answer.begin(), answer.begin() + first_piece), milliseconds(0)},
            {bytes_t(answer.begin() + first_piece, answer.end()), milliseconds(400)}};
    }));
    device().push_policy(sim::policy_t::silence());
    queue_command(0x0E02);
    ASSERT_TRUE(eventually([] { return device().in_sent() == 1; })) << "the first piece was not taken";
    ASSERT_NE(expire_head_timer(), 0);
    ASSERT_TRUE(log().await_responses(1));
    EXPECT_EQ(log().responses()[0].frame, answer);
}

}  // namespace
}  // namespace velmo::engine_test
