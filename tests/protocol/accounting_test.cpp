// SPDX-License-Identifier: MIT
// The accounting's table, a row per rule of its header: a state arranged by
// events, one event, the effects it must return and what must hold after.
// Then the few rules that take a sequence of events.
#include "protocol/accounting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "case_name.h"

namespace velmo {
namespace {

using case_names::PrintTo;
using send_t = effects_t::send_t;
using verdict_t = effects_t::verdict_t;

// Events name a request by its number alone, so two distinct values are enough to tell a request's
// own copy from another's.
constexpr uint64_t first = 1;
constexpr uint64_t second = 2;

// Drives one accounting through events alone, with a clock and a stream offset that move only when
// told to, so limits can be hit to the millisecond and to the byte. The states build on each
// other, and each one starts from a fresh accounting. Members are public because the table's
// lambdas stand outside the class and reach them through a reference.
class accounting_fixture_t : public testing::Test {
public:
    // ---- States, as the threads reach them ----
    void fresh() {}
    // The time handed over lies 500 ms ahead, but advancing the clock past it does nothing by
    // itself: a time-out happens only where a state or case tells expired().
    void first_armed() { tell(event_t::armed(first, now() + engine_ms_t(500))); }
    // The order head ready, armed, into the ring is the one the other states rely on. A failed
    // ASSERT here leaves only this function, so callers must check for fatal failures themselves.
    void first_in_ring() {
        ASSERT_EQ(tell(event_t::head_ready(first, false)).send, send_t::send);
        first_armed();
        tell(event_t::into_ring());
    }
    // Stops between taking the ring and the outcome of the write, so a case can choose that
    // outcome itself through left_now().
    void first_being_written() {
        first_in_ring();
        tell(event_t::taking_ring());
    }
    // The copy leaves at offset 100, which after_first_left_ keeps, and the stream then stands at
    // 110.
    void first_left() {
        first_in_ring();
        leave();
    }
    void first_expired_in_ring() {
        first_in_ring();
        tell(event_t::expired());
    }
    void first_answered() {
        first_left();
        ASSERT_EQ(answer(first).verdict, verdict_t::complete);
    }
    // The first request's answer came while its second copy waited in the
    // ring; the second request is at the head.
    void answered_with_a_copy_in_ring() {
        // The second copy enters the ring without another head_ready, and the answer at 110
        // belongs to the first copy, which left at 100.
        first_left();
        first_armed();
        tell(event_t::into_ring());
        ASSERT_EQ(answer(first).verdict, verdict_t::complete);
    }
    // Two copies of the first request left, the first was answered: the
    // second copy's answer is still due.
    void a_copy_due() {
        // The first copy leaves at 100 and the second at 110. The answer is placed at 100, before
        // the second copy left, and still completes the request: a time-out and a new copy do not
        // move the offset from which answers count. One of the two copies stays unanswered.
        first_left();
        tell(event_t::expired());
        tell(event_t::receive_pass(now()));
        first_armed();
        tell(event_t::into_ring());
        leave();
        ASSERT_EQ(answer(first, after_first_left_).verdict, verdict_t::complete);
    }
    void second_held() {
        a_copy_due();
        ASSERT_EQ(tell(event_t::head_ready(second, false)).send, send_t::hold);
    }
    // One millisecond past the quiet time, but with no read returned since, so the hold is not yet
    // ready to end.
    void second_held_past_quiet() {
        second_held();
        advance(accounting_t::quiet_ms + 1);
    }
    // A read that brings zero bytes without failing is enough to show that the device was heard.
    void second_held_heard_past_quiet() {
        second_held_past_quiet();
        tell(event_t::read_returned(now(), now(), 0, false));
    }
    // The last read is the same empty one that ends a hold in the state above. Here 4096 bytes
    // came 10 ms earlier, and that recent data is what keeps the hold.
    void second_held_while_the_device_sends() {
        second_held();
        advance(accounting_t::quiet_ms + 1);
        tell(event_t::read_returned(now() - engine_ms_t(10), now() - engine_ms_t(10), 4096, false));
        tell(event_t::read_returned(now(), now(), 0, false));
    }
    // The loop runs once more than the limit holds whole steps of 100 ms, so the clock ends past
    // the limit whatever its value. Data arrives at each step, so quiet can't be what ends the
    // hold.
    void second_held_past_its_limit() {
        second_held();
        for (int32_t ms = 0; ms <= accounting_t::hold_limit_ms; ms += 100) {
            advance(100);
            tell(event_t::read_returned(now(), now(), 4096, false));
        }
    }
    // The second request's first copy is being written while the first
    // request's copy holds it; the ring is now empty.
    void second_held_behind_a_copy_being_written() {
        first_being_written();
        ASSERT_EQ(tell(event_t::head_ready(second, false)).send, send_t::hold);
    }
    // The empty read comes exactly growing_ms after the data, the first moment at which a stale
    // frame no longer counts as growing.
    void expired_after_a_quiet_read() {
        first_left();
        tell(event_t::read_returned(now(), now(), 4096, false));
        advance(accounting_t::growing_ms);
        tell(event_t::read_returned(now(), now(), 0, false));
        tell(event_t::expired());
    }
    // The device was still sending as the drain gave up; since then many
    // frames came, more than any count of copies the connection inherited.
    void backlog_answered_many() {
        // Replaces the default accounting with one that inherits two copies and an unknown
        // backlog. The time is kept because the hold limit is measured from here. Each round tells
        // of 10 bytes read and a frame at the current offset, then moves the stream on by the same
        // 10; the clock stands still throughout.
        backlog_found_ = now();
        accounting_.emplace(unanswered_copies_t{.count = 2, .last_left = now(), .backlog_unknown = true});
        for (uint32_t k = 0; k < 2 * accounting_t::wire_slots; ++k) {
            tell(event_t::read_returned(now(), now(), 10, false));
            answer(first);
            stream_ += 10;
        }
    }
    // Data and time-out fall on the same millisecond, so the frame counts as still growing when
    // the receive pass comes.
    void expired_while_the_device_sends() {
        first_left();
        tell(event_t::read_returned(now(), now(), 4096, false));
        tell(event_t::expired());
    }

    // ---- Events that depend on where the stream stands ----
    event_t frame_now(uint64_t head, bool verifies, bool positive) const {
        return event_t::frame(head, stream_, verifies, positive);
    }
    // One byte before the offset at which the first copy left, so 99 when that was 100: the
    // nearest frame that must not be judged. A frame at 100 itself is.
    event_t frame_before_first_left() const {
        return event_t::frame(first, after_first_left_ - 1, true, true);
    }
    // Only builds the event. Unlike leave(), it neither takes the ring nor moves the stream on, so
    // a caller that needs later bytes must add them.
    event_t left_now(write_outcome_t outcome) const { return event_t::left(stream_, now(), outcome); }

    effects_t tell(const event_t& event) { return accounting_->on(event); }
    engine_ms_t now() const { return engine_ms_t(ms_); }
    void advance(int64_t ms) { ms_ += ms; }
    uint32_t unanswered() const { return accounting_->unanswered().count; }
    bool backlog_unknown() const { return accounting_->unanswered().backlog_unknown; }
    // The ring's copy left with the stream where it is; 10 bytes follow.
    void leave(write_outcome_t outcome = write_outcome_t::sent) {
        tell(event_t::taking_ring());
        // Zero means that no copy has left yet, which works because the stream starts at 100.
        // Later copies must not overwrite the offset, since a_copy_due() and the drop checks need
        // the first one.
        if (after_first_left_ == 0) {
            after_first_left_ = stream_;
        }
        tell(left_now(outcome));
        stream_ += 10;
    }
    // Places a valid, positive frame where the stream stands. The stream doesn't move, so two
    // calls in a row give the same offset.
    effects_t answer(uint64_t head) { return answer(head, stream_); }
    effects_t answer(uint64_t head, uint64_t offset) {
        return tell(event_t::frame(head, offset, true, true));
    }

    // Starts above zero so that zero can stand for "not left" in after_first_left_, and so that
    // cases can step back a few bytes without wrapping the unsigned value.
    uint64_t stream_ = 100;
    uint64_t after_first_left_ = 0;
    engine_ms_t backlog_found_{0};

private:
    // Optional only so that a state can rebuild it in place with inherited copies; it holds a
    // default accounting from the start.
    std::optional<accounting_t> accounting_{std::in_place};
    int64_t ms_ = 5000;
};

using f = accounting_fixture_t;

// One row of the table. The event is a function rather than a value because offsets and times are
// known only once the state has been arranged.
struct rule_case_t {
    const char* name;
    void (f::*arrange)();
    event_t (*event)(const f&);
    effects_t effects;
    // What must hold after it; null: nothing more.
    void (*then)(f&);
};

// This and the helpers below set single fields on default effects. As the result is compared
// whole, a row also fails on an effect it didn't name.
effects_t sending(send_t send) {
    effects_t effects;
    effects.send = send;
    return effects;
}
effects_t waking() {
    effects_t effects;
    effects.wake_transmit = true;
    return effects;
}
// Starts from waking() because a verdict settles the request, and the transmit side has to be
// woken along with it.
effects_t judging(verdict_t verdict) {
    effects_t effects = waking();
    effects.verdict = verdict;
    return effects;
}
effects_t dropping(uint64_t before) {
    effects_t effects;
    effects.drop_before = before;
    return effects;
}
effects_t giving_up() {
    effects_t effects;
    effects.give_up = true;
    return effects;
}

// Empty braces in the effects column stand for default effects, meaning that the event must ask
// for nothing.
const std::vector<rule_case_t> rule_cases = {
    {"HeadReadyBehindAnotherRequestsCopyWaits", &f::first_in_ring,
     [](const f&) { return event_t::head_ready(second, true); }, sending(send_t::wait), nullptr},
    {"HeadReadyHeldForAnUnknownBacklogWhateverItsAnswers", &f::backlog_answered_many,
     [](const f&) { return event_t::head_ready(first, false); }, sending(send_t::hold),
     [](f& c) {
         // Answers don't clear an unknown backlog, however many come. Ending it takes two steps:
         // the receive pass asks for a give-up, and only the give_up event then clears the flag,
         // wakes the transmit side and lets the request go.
         EXPECT_TRUE(c.backlog_unknown()) << "carried over until a give-up";
         c.advance(accounting_t::quiet_ms + 1);
         c.tell(event_t::read_returned(c.now(), c.now(), 0, false));
         EXPECT_TRUE(c.tell(event_t::receive_pass(c.now())).give_up) << "heard quiet past the hold's end";
         EXPECT_EQ(c.tell(event_t::give_up(c.stream_)), waking());
         EXPECT_FALSE(c.backlog_unknown());
         EXPECT_EQ(c.tell(event_t::head_ready(first, false)).send, send_t::send);
     }},
    {"HeadReadyHeldForAnotherRequestsCopyDue", &f::a_copy_due,
     [](const f&) { return event_t::head_ready(second, false); }, sending(send_t::hold), nullptr},
    {"HeadReadyOwnCopyInTheRingServes", &f::first_expired_in_ring,
     [](const f&) { return event_t::head_ready(first, true); }, sending(send_t::renew), nullptr},
    {"HeadReadyOtherwiseSends", &f::fresh, [](const f&) { return event_t::head_ready(first, false); },
     sending(send_t::send), nullptr},
    {"ArmedAwaitsTheTransmission",
     &f::fresh,
     [](const f& c) { return event_t::armed(first, c.now() + engine_ms_t(500)); },
     {},
     [](f& c) { EXPECT_TRUE(c.tell(event_t::expired()).wake_transmit) << "its timer counts"; }},
    {"IntoTheRing",
     &f::first_armed,
     [](const f&) { return event_t::into_ring(); },
     {},
     [](f& c) { EXPECT_EQ(c.tell(event_t::head_ready(second, true)).send, send_t::wait) << "not its copy"; }},
    {"TakingTheRingCountsTheCopyAsDue",
     &f::answered_with_a_copy_in_ring,
     [](const f&) { return event_t::taking_ring(); },
     {},
     [](f& c) { EXPECT_EQ(c.tell(event_t::head_ready(second, false)).send, send_t::hold); }},
    {"LeftSentPutsACopyOnTheWireAndTheRequestLeft",
     &f::first_being_written,
     [](const f& c) { return c.left_now(write_outcome_t::sent); },
     {},
     [](f& c) {
         // The count is read first because the answer would take the copy away. The stream still
         // stands at 100, where the copy left, so this also shows that a frame at that very offset
         // counts.
         EXPECT_EQ(c.unanswered(), 1U);
         EXPECT_EQ(c.answer(first).verdict, verdict_t::complete);
     }},
    {"LeftUnclearPutsACopyOnTheWireButTheRequestHasNotLeft",
     &f::first_being_written,
     [](const f& c) { return c.left_now(write_outcome_t::unclear); },
     {},
     [](f& c) {
         EXPECT_EQ(c.unanswered(), 1U);
         EXPECT_EQ(c.answer(first).verdict, verdict_t::none) << "may be an answer owed from before";
         EXPECT_EQ(c.tell(event_t::head_ready(first, false)).send, send_t::send)
             << "its own copy holds nothing";
     }},
    {"LeftNothingEndsAHoldOnIt", &f::second_held_behind_a_copy_being_written,
     [](const f& c) { return c.left_now(write_outcome_t::nothing_left); }, waking(),
     [](f& c) {
         EXPECT_EQ(c.unanswered(), 0U);
         EXPECT_EQ(c.tell(event_t::head_ready(second, false)).send, send_t::send);
     }},
    {"ExpiredInFlightSettlesAndMarksStaleFrames", &f::first_left, [](const f&) { return event_t::expired(); },
     waking(),
     [](f& c) {
         // No data was read in this state, so no frame can be growing and the drop is due at the
         // first pass.
         EXPECT_EQ(c.tell(event_t::receive_pass(c.now())).drop_before, c.after_first_left_);
         EXPECT_FALSE(c.tell(event_t::expired()).wake_transmit) << "expired twice";
     }},
    {"ExpiredWhenAnsweredDoesNothing",
     &f::first_answered,
     [](const f&) { return event_t::expired(); },
     {},
     nullptr},
    {"FrameAnswersTheOldestCopyAndEndsTheHold", &f::second_held,
     [](const f& c) { return c.frame_now(second, true, true); }, waking(),
     [](f& c) {
         // The second request never left, so the frame gives it no verdict. It only pays for the
         // first request's copy, which was what held it.
         EXPECT_EQ(c.unanswered(), 0U);
         EXPECT_EQ(c.tell(event_t::head_ready(second, false)).send, send_t::send);
     }},
    {"FrameWithABadChecksumAnswersNoCopy", &f::first_left,
     [](const f& c) { return c.frame_now(first, false, true); }, judging(verdict_t::reject),
     [](f& c) { EXPECT_EQ(c.unanswered(), 1U); }},
    {"FrameAfterTheHeadLeftCompletesIt", &f::first_left,
     [](const f& c) { return c.frame_now(first, true, true); }, judging(verdict_t::complete),
     [](f& c) { EXPECT_EQ(c.unanswered(), 0U); }},
    {"FrameAfterTheHeadLeftNegativeRejectsIt", &f::first_left,
     [](const f& c) { return c.frame_now(first, true, false); }, judging(verdict_t::reject), nullptr},
    {"FrameBegunBeforeTheHeadLeftIsNotJudged",
     &f::first_left,
     [](const f& c) { return c.frame_before_first_left(); },
     {},
     [](f& c) { EXPECT_EQ(c.unanswered(), 1U); }},
    {"FrameForAHeadThatNeverLeftIsNotJudged",
     &f::first_in_ring,
     [](const f& c) { return c.frame_now(first, true, true); },
     {},
     nullptr},
    {"ReadReturnedHearsTheDevice",
     &f::second_held_past_quiet,
     [](const f& c) { return event_t::read_returned(c.now(), c.now(), 0, false); },
     {},
     [](f& c) { EXPECT_TRUE(c.tell(event_t::receive_pass(c.now())).give_up); }},
    {"ReadReturnedFailingHearsNothing",
     &f::second_held_past_quiet,
     [](const f& c) { return event_t::read_returned(c.now(), c.now(), 0, true); },
     {},
     [](f& c) { EXPECT_FALSE(c.tell(event_t::receive_pass(c.now())).give_up); }},
    {"ReceivePassDropsStaleFramesNoLongerGrowing", &f::expired_after_a_quiet_read,
     [](const f& c) { return event_t::receive_pass(c.now()); }, dropping(100), nullptr},
    {"ReceivePassKeepsAFrameStillGrowing",
     &f::expired_while_the_device_sends,
     [](const f& c) { return event_t::receive_pass(c.now()); },
     {},
     [](f& c) {
         // The data came at the time of the arranged state, so growing_ms - 1 is the last moment
         // that keeps the frame and one millisecond more drops it.
         c.advance(accounting_t::growing_ms - 1);
         EXPECT_EQ(c.tell(event_t::receive_pass(c.now())), effects_t{}) << "dropped while still growing";
         c.advance(1);
         EXPECT_EQ(c.tell(event_t::receive_pass(c.now())).drop_before, c.after_first_left_);
     }},
    {"ReceivePassEndsAHoldHeardPastItsEnd", &f::second_held_heard_past_quiet,
     [](const f& c) { return event_t::receive_pass(c.now()); }, giving_up(), nullptr},
    {"ReceivePassKeepsAHoldWhileTheDeviceSends",
     &f::second_held_while_the_device_sends,
     [](const f& c) { return event_t::receive_pass(c.now()); },
     {},
     nullptr},
    {"ReceivePassEndsAHoldPastItsLimit", &f::second_held_past_its_limit,
     [](const f& c) { return event_t::receive_pass(c.now()); }, giving_up(), nullptr},
    {"GiveUpForgetsTheCopiesAndEndsTheHold", &f::second_held_past_quiet,
     [](const f& c) { return event_t::give_up(c.stream_); }, waking(),
     [](f& c) {
         EXPECT_EQ(c.unanswered(), 0U);
         const uint64_t given_up_at = c.stream_;
         EXPECT_EQ(c.tell(event_t::head_ready(second, false)).send, send_t::send);
         c.tell(event_t::armed(second, c.now()));
         c.tell(event_t::into_ring());
         // The give-up is at 120; stepping back makes the copy leave at 115. The frame at 119 then
         // began after the copy left but before the give-up, so only the give-up's offset can
         // refuse it, while the one at 120 completes the request.
         c.stream_ = given_up_at - 5;
         c.leave();
         EXPECT_EQ(c.answer(second, given_up_at - 1).verdict, verdict_t::none) << "begun before the give-up";
         EXPECT_EQ(c.answer(second, given_up_at).verdict, verdict_t::complete);
     }},
};

class AccountingRuleTest : public accounting_fixture_t, public testing::WithParamInterface<rule_case_t> {};

TEST_P(AccountingRuleTest, EventGivesItsEffects) {
    const rule_case_t& c = GetParam();
    // Without this wrapper a failed ASSERT in the arranging function would end only that function,
    // and the event would be told to a half-built state.
    ASSERT_NO_FATAL_FAILURE((this->*c.arrange)());
    EXPECT_EQ(tell(c.event(*this)), c.effects);
    if (c.then != nullptr) {
        c.then(*this);
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, AccountingRuleTest, testing::ValuesIn(rule_cases), case_names::by_row);

class AccountingSequenceTest : public accounting_fixture_t {};

// A connection inherits the copies its predecessor left unanswered: its
// first request is held until their answers come, which any frame of the
// new stream may be, and is not judged by them.
TEST_F(AccountingSequenceTest, InheritedCopiesHoldTheFirstRequest) {
    // Two copies are inherited, so the frame at 0 pays for one and changes nothing, and the frame
    // at 40 pays for the last and wakes the transmit side. Neither gives a verdict, as the request
    // itself has not left.
    accounting_t next{{2, now()}};
    EXPECT_EQ(next.on(event_t::head_ready(first, false)).send, send_t::hold);
    EXPECT_EQ(next.on(event_t::frame(first, 0, true, true)), effects_t{});
    EXPECT_EQ(next.on(event_t::frame(first, 40, true, true)), waking());
    EXPECT_EQ(next.on(event_t::head_ready(first, false)).send, send_t::send);
    EXPECT_EQ(next.unanswered().count, 0U);
}

// However long the device keeps sending an unknown backlog, its hold ends
// hold_limit_ms after it was found, once the device was heard since.
TEST_F(AccountingSequenceTest, AnUnknownBacklogStillSendingIsGivenUpAtTheHoldLimit) {
    ASSERT_NO_FATAL_FAILURE(backlog_answered_many());
    ASSERT_EQ(tell(event_t::head_ready(first, false)).send, send_t::hold);
    const engine_ms_t limit = backlog_found_ + engine_ms_t(accounting_t::hold_limit_ms);
    bool given_up = false;
    // The bound lets the clock run slightly beyond the limit, so a hold that never ends fails the
    // check below instead of looping forever.
    while (!given_up && now() <= limit + engine_ms_t(100)) {
        advance(100);
        tell(event_t::read_returned(now(), now(), 10, false));
        answer(first);
        stream_ += 10;
        given_up = tell(event_t::receive_pass(now())).give_up;
    }
    EXPECT_TRUE(given_up);
    EXPECT_GT(now(), limit) << "given up before the hold limit";
}

TEST_F(AccountingSequenceTest, WithNothingInheritedNothingIsHeld) {
    // The last copy left just now, yet a count of zero must win over that recent time.
    accounting_t next{{0, now()}};
    EXPECT_EQ(next.on(event_t::head_ready(first, false)).send, send_t::send);
}

// A hold lasts until just past quiet_ms after the last copy left, and ends
// only once a read begun after that has come back.
TEST_F(AccountingSequenceTest, AHoldEndsOnlyOnceHeardPastItsQuietTime) {
    ASSERT_NO_FATAL_FAILURE(second_held());
    advance(accounting_t::quiet_ms);
    tell(event_t::read_returned(now(), now(), 0, false));
    EXPECT_FALSE(tell(event_t::receive_pass(now())).give_up) << "over at quiet_ms exactly";
    advance(1);
    // The last read began at quiet_ms exactly, which is not past the end, so it can't vouch for
    // the device now.
    EXPECT_FALSE(tell(event_t::receive_pass(now())).give_up) << "over with no read begun since its end";
    tell(event_t::read_returned(now(), now(), 0, false));
    EXPECT_TRUE(tell(event_t::receive_pass(now())).give_up);
}

// A copy of another request being written holds a request that came to the
// head meanwhile, and a hold begun then stays once it is on the wire.
TEST_F(AccountingSequenceTest, ACopyBeingWrittenHoldsTheNextRequestUntilAnswered) {
    ASSERT_NO_FATAL_FAILURE(second_held_behind_a_copy_being_written());
    // Default effects, with no wake: the copy went from being written to being on the wire, so the
    // second request is held as before.
    EXPECT_EQ(tell(left_now(write_outcome_t::sent)), effects_t{});
    stream_ += 10;
    EXPECT_EQ(tell(event_t::head_ready(second, false)).send, send_t::hold);
    // Wakes but gives no verdict: the answer settles the first request's copy, while the second
    // request has not left yet.
    EXPECT_EQ(answer(second), waking());
    EXPECT_EQ(tell(event_t::head_ready(second, false)).send, send_t::send);
}

}  // namespace
}  // namespace velmo
