// SPDX-License-Identifier: MIT
// The engine's accounting, driven edge by edge on one thread with a clock of
// the test's own: what the receive loop reads from each state (how long a
// device read may wait, whether a frame is about to enter the ring), which
// timers still count, when a copy waiting in the ring serves a new
// transmission, which frames answer copies on the wire and which are judged.
#include "protocol/in_flight.h"
#include "case_name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace velmo {
namespace {

using case_names::PrintTo;

// Far enough ahead that no read is ever cut short by it.
constexpr int64_t far_ms = 10000;

class manual_clock_t final : public iengine_clock_t {
public:
    engine_ms_t now() const noexcept override { return engine_ms_t(ms_); }
    void advance(int64_t ms) { ms_ += ms; }

private:
    int64_t ms_ = 5000;
};

class in_flight_fixture_t : public testing::Test {
public:
    // The states a row arranges, edge by edge, as the threads take them.
    void settled() {}
    void armed() { arm(far_ms); }
    void in_the_ring() {
        armed();
        write_frame();
    }
    void left_the_ring() {
        in_the_ring();
        drain();
    }
    void left_the_ring_timer_due() {
        arm(0);
        write_frame();
        drain();
    }
    // A frame arrived and was judged against the head, as dispatch does.
    void answered() {
        left_the_ring();
        bool wake = false;
        ASSERT_TRUE(flight_.arrived(&head(), {stream_, true}, wake));
    }
    void expired() {
        left_the_ring();
        ASSERT_TRUE(flight_.expire(last_id_));
    }
    // A retransmission armed while the first copy still waits in the ring:
    // that copy serves, and nothing is written.
    void copy_serves() {
        in_the_ring();
        ASSERT_TRUE(flight_.copy_serves(head()));
        arm(far_ms);
        flight_.in_ring(head(), false);
    }
    void served_copy_left() {
        copy_serves();
        drain();
    }
    // Two requests wait, and the first one's first write ended unclear.
    void first_of_two_left_unclear() {
        requests_wait();
        requests_wait();
        in_the_ring();
        drain(write_outcome_t::unclear);
    }

protected:
    void requests_wait() {
        request_record_t record;
        ASSERT_TRUE(make_request(record, 0x0042, nullptr, 0));
        ASSERT_TRUE(queue_->push(record));
    }
    // The request sent: the queue's head, or head_ with nothing queued.
    request_record_t& head() {
        request_record_t* queued = queue_->peek();
        return queued != nullptr ? *queued : head_;
    }
    // Transmit thread: a new timer for head, due in due_ms.
    void arm(int64_t due_ms) { flight_.armed(head(), ++last_id_, clock_.now() + engine_ms_t(due_ms)); }
    void write_frame() {
        ASSERT_EQ(ring_.write(head().frame, head().frame_length), head().frame_length);
        flight_.in_ring(head(), true);
    }
    // Receive thread: the ring drained into the device, the write ending
    // with outcome; then 10 bytes received.
    void drain(write_outcome_t outcome = write_outcome_t::sent) {
        flight_.taking_ring();
        uint8_t sink[64];
        while (ring_.read(sink, sizeof sink) != 0) {
        }
        flight_.left(stream_, outcome);
        stream_ += 10;
    }
    // Whether the receive loop would wait for a frame rather than read the
    // device; a pending signal keeps any such wait from blocking.
    bool waits_for_a_frame() {
        flight_.ring_filled();
        return flight_.await_frame();
    }
    // A frame that began at offset arrives; true when it is judged.
    bool arrives(uint64_t offset, bool answer_shaped = true) {
        bool wake = false;
        request_record_t* queued = queue_->peek();
        return flight_.arrived(queued != nullptr ? queued : &head_, {offset, answer_shaped}, wake);
    }

    io_ring_buffer_t<64> ring_;
    // Not on the stack: its slots take 19 MiB.
    std::unique_ptr<request_queue_t> queue_ = std::make_unique<request_queue_t>();
    manual_clock_t clock_;
    in_flight_t flight_{ring_, *queue_, clock_};
    // Bytes received so far, as the receive thread counts them.
    uint64_t stream_ = 100;
    request_record_t head_ = [] {
        request_record_t record;
        make_request(record, 0x0010, nullptr, 0);
        return record;
    }();
    int32_t last_id_ = 0;
};

struct state_case_t {
    const char* name;
    void (in_flight_fixture_t::*arrange)();
    int32_t read_wait_ms;
    bool waits_for_a_frame;
};

using f = in_flight_fixture_t;
const std::vector<state_case_t> state_cases = {
    {"SettledWithRequests", &f::settled, in_flight_t::poll_ms, true},
    {"ArmedFrameAboutToBeWritten", &f::armed, in_flight_t::poll_ms, true},
    {"InTheRing", &f::in_the_ring, in_flight_t::poll_ms, false},
    {"LeftTheRing", &f::left_the_ring, in_flight_t::longest_read_ms, false},
    {"LeftTheRingTimerDue", &f::left_the_ring_timer_due, in_flight_t::poll_ms, false},
    {"Answered", &f::answered, in_flight_t::poll_ms, true},
    {"Expired", &f::expired, in_flight_t::poll_ms, true},
    {"CopyInTheRingServes", &f::copy_serves, in_flight_t::poll_ms, false},
    {"ServedCopyLeftTheRing", &f::served_copy_left, in_flight_t::longest_read_ms, false},
};

class InFlightStateTest : public in_flight_fixture_t, public testing::WithParamInterface<state_case_t> {};

TEST_P(InFlightStateTest, TellsTheReceiveLoopHowToWait) {
    ASSERT_NO_FATAL_FAILURE(requests_wait());
    ASSERT_NO_FATAL_FAILURE((this->*GetParam().arrange)());
    EXPECT_EQ(flight_.read_wait_ms(), GetParam().read_wait_ms);
    EXPECT_EQ(waits_for_a_frame(), GetParam().waits_for_a_frame);
}

INSTANTIATE_TEST_SUITE_P(States, InFlightStateTest, testing::ValuesIn(state_cases), case_names::by_row);

class InFlightTest : public in_flight_fixture_t {};

// With nothing queued only a push can bring a frame, so the loop waits for
// one (a while: see the next test) rather than poll; a transmission still
// awaited keeps it reading.
TEST_F(InFlightTest, WithNoRequestWaitingItWaitsForAFrameOnlyWhileIdle) {
    EXPECT_TRUE(waits_for_a_frame());
    arm(far_ms);
    EXPECT_FALSE(waits_for_a_frame());
}

TEST_F(InFlightTest, AnIdleWaitThatRanOutHasTheDevicePolled) {
    // Nothing signals: the wait runs out, after idle_wait_ms.
    EXPECT_FALSE(flight_.await_frame());
    EXPECT_EQ(flight_.read_wait_ms(), in_flight_t::poll_ms);
}

TEST_F(InFlightTest, OnlyTheAwaitedTimerExpiresItAndOnlyOnce) {
    arm(far_ms);
    const int32_t first = last_id_;
    arm(far_ms);
    EXPECT_EQ(timer_id_of(head_).load(), last_id_);
    EXPECT_FALSE(flight_.expire(0));
    EXPECT_FALSE(flight_.expire(first)) << "a stale timer";
    EXPECT_TRUE(flight_.expire(last_id_));
    EXPECT_FALSE(flight_.expire(last_id_)) << "expired twice";
    write_frame();
    drain();
    ASSERT_TRUE(arrives(stream_));
    EXPECT_FALSE(flight_.expire(last_id_)) << "expired after its answer";
}

TEST_F(InFlightTest, ACopyServesOnlyItsOwnSlotUnderItsOwnTimer) {
    arm(far_ms);
    write_frame();
    EXPECT_TRUE(flight_.copy_serves(head_));
    request_record_t other = head_;
    EXPECT_FALSE(flight_.copy_serves(other)) << "another slot";
    // A cleared queue refills the same slot, whose timer starts again at 0.
    ASSERT_TRUE(make_request(head_, 0x0010, nullptr, 0));
    EXPECT_FALSE(flight_.copy_serves(head_)) << "the slot refilled";
}

TEST_F(InFlightTest, AfterAWaitThatRanOutTheNextPassReadsTheDevice) {
    ASSERT_NO_FATAL_FAILURE(requests_wait());
    // Nothing signals: the wait runs out.
    EXPECT_TRUE(flight_.await_frame());
    EXPECT_FALSE(flight_.await_frame()) << "read the device after a missed frame";
    EXPECT_TRUE(waits_for_a_frame()) << "and wait again on the pass after";
}

// ---- Copies on the wire and what a frame may answer ----

// A request whose copy left, answered by a frame behind it: the next request
// goes out at once.
TEST_F(InFlightTest, AnAnsweredCopyHoldsNothingBack) {
    ASSERT_NO_FATAL_FAILURE(requests_wait());
    ASSERT_NO_FATAL_FAILURE(left_the_ring());
    EXPECT_TRUE(arrives(stream_));
    queue_->pop();
    ASSERT_NO_FATAL_FAILURE(requests_wait());
    EXPECT_FALSE(flight_.must_hold(head()));
}

// The head's copy left at some offset: a frame that began before it cannot
// be its answer, and is neither judged nor counted; one behind it is both.
TEST_F(InFlightTest, AFrameBegunBeforeTheHeadLeftIsNeitherJudgedNorAnAnswer) {
    ASSERT_NO_FATAL_FAILURE(requests_wait());
    const uint64_t before = stream_ - 1;
    ASSERT_NO_FATAL_FAILURE(left_the_ring());
    EXPECT_FALSE(arrives(before));
    // Still on the wire: a request behind it would be held.
    EXPECT_EQ(flight_.unanswered().count, 1U);
    EXPECT_TRUE(arrives(stream_));
    EXPECT_EQ(flight_.unanswered().count, 0U);
}

// Armed and in the ring, but never left: no frame can complete it, and
// copies of earlier requests still hold it.
TEST_F(InFlightTest, AHeadThatNeverLeftIsNeverJudged) {
    ASSERT_NO_FATAL_FAILURE(requests_wait());
    ASSERT_NO_FATAL_FAILURE(in_the_ring());
    EXPECT_FALSE(arrives(stream_ + 50));
}

// Junk that held a sync pair and a wrong checksum is judged (a rejection)
// but answers nothing: the copy's real answer is still due, and the next
// request is held for it.
TEST_F(InFlightTest, AFrameThatCannotBeAnAnswerIsJudgedButCountsForNoCopy) {
    ASSERT_NO_FATAL_FAILURE(requests_wait());
    ASSERT_NO_FATAL_FAILURE(left_the_ring());
    EXPECT_TRUE(arrives(stream_, false));
    EXPECT_EQ(flight_.unanswered().count, 1U);
    queue_->pop();
    ASSERT_NO_FATAL_FAILURE(requests_wait());
    EXPECT_TRUE(flight_.must_hold(head()));
    EXPECT_TRUE(flight_.hold());
    bool wake = false;
    EXPECT_FALSE(flight_.arrived(&head(), {stream_, true}, wake)) << "the next request never left";
    EXPECT_TRUE(wake) << "the hold ends with the answer";
    EXPECT_FALSE(flight_.must_hold(head()));
}

// The head is answered while its retransmission waits in the ring; the
// receive loop then takes that copy and writes it. While the write runs the
// ring is empty, but the copy will draw an answer of its own: the next
// request is held from the moment the copy is taken, not only once the
// write has returned.
TEST_F(InFlightTest, ACopyBeingWrittenHoldsTheNextRequest) {
    ASSERT_NO_FATAL_FAILURE(requests_wait());
    ASSERT_NO_FATAL_FAILURE(left_the_ring());
    ASSERT_NO_FATAL_FAILURE(arm(far_ms));
    ASSERT_NO_FATAL_FAILURE(write_frame());
    EXPECT_TRUE(arrives(stream_));
    queue_->pop();
    ASSERT_NO_FATAL_FAILURE(requests_wait());
    flight_.taking_ring();
    uint8_t sink[64];
    while (ring_.read(sink, sizeof sink) != 0) {
    }
    EXPECT_TRUE(flight_.must_hold(head())) << "while the copy is being written";
    flight_.left(stream_, write_outcome_t::sent);
    EXPECT_TRUE(flight_.must_hold(head())) << "once it has left";
}

// The same for a request that comes to the head while its predecessor's
// first copy is being written; a hold begun then stays while it is on the
// wire.
TEST_F(InFlightTest, AFirstCopyBeingWrittenHoldsARequestThatCameToTheHead) {
    ASSERT_NO_FATAL_FAILURE(requests_wait());
    ASSERT_NO_FATAL_FAILURE(requests_wait());
    ASSERT_NO_FATAL_FAILURE(in_the_ring());
    flight_.taking_ring();
    uint8_t sink[64];
    while (ring_.read(sink, sizeof sink) != 0) {
    }
    queue_->pop();
    EXPECT_TRUE(flight_.must_hold(head())) << "passed a copy on its way to the device";
    EXPECT_TRUE(flight_.hold());
    EXPECT_FALSE(flight_.left(stream_, write_outcome_t::sent));
    EXPECT_TRUE(flight_.must_hold(head()));
}

// The write failed outright: the copy never went, and a hold waiting for
// it ends.
TEST_F(InFlightTest, AHoldOnACopyWhoseWriteFailedEnds) {
    ASSERT_NO_FATAL_FAILURE(requests_wait());
    ASSERT_NO_FATAL_FAILURE(requests_wait());
    ASSERT_NO_FATAL_FAILURE(in_the_ring());
    flight_.taking_ring();
    queue_->pop();
    ASSERT_TRUE(flight_.hold());
    EXPECT_TRUE(flight_.left(stream_, write_outcome_t::nothing_left)) << "the holding loop is not woken";
    EXPECT_FALSE(flight_.must_hold(head()));
}

// A write that failed with a code that says nothing left puts no copy on
// the wire: nothing is held for its answer.
TEST_F(InFlightTest, ACopyWhoseWriteFailedOutrightIsNotOnTheWire) {
    ASSERT_NO_FATAL_FAILURE(requests_wait());
    ASSERT_NO_FATAL_FAILURE(in_the_ring());
    drain(write_outcome_t::nothing_left);
    EXPECT_EQ(flight_.unanswered().count, 0U);
    EXPECT_FALSE(arrives(stream_)) << "judged against a head that never left";
}

// A write that failed unclear may have reached the device, so its copy is
// on the wire and holds the next request back; but a frame after it is no
// sign that the request was heard (it may be an answer the device owed from
// before), so only a copy that surely left lets frames be judged against
// the request. Its own next copy goes out on its timer.
TEST_F(InFlightTest, ACopyWhoseWriteFailedUnclearIsDueButTheRequestHasNotLeft) {
    ASSERT_NO_FATAL_FAILURE(first_of_two_left_unclear());
    EXPECT_EQ(flight_.unanswered().count, 1U) << "its answer may come";
    EXPECT_FALSE(flight_.must_hold(head())) << "its own unclear copy holds its next copy back";
    EXPECT_FALSE(arrives(stream_)) << "judged against a request that never surely left";
    EXPECT_EQ(flight_.unanswered().count, 0U) << "the frame did not count as the copy's answer";
    ASSERT_NO_FATAL_FAILURE(arm(far_ms));
    ASSERT_NO_FATAL_FAILURE(write_frame());
    ASSERT_NO_FATAL_FAILURE(drain());
    EXPECT_TRUE(arrives(stream_)) << "the copy that left does not let its answer be judged";
}

TEST_F(InFlightTest, ACopyWhoseWriteFailedUnclearHoldsTheNextRequest) {
    ASSERT_NO_FATAL_FAILURE(first_of_two_left_unclear());
    queue_->pop();
    EXPECT_TRUE(flight_.must_hold(head()));
}

// A hold reads no longer than its own end, which comes just past quiet_ms
// after the last copy left, once a read begun then has come back (the clock
// alone also runs while the device cannot be read); then the copies are
// given up, and no frame that began before the give-up is judged.
TEST_F(InFlightTest, AHoldEndsOnTheClockAndGivesUpWhatIsLeft) {
    ASSERT_NO_FATAL_FAILURE(requests_wait());
    ASSERT_NO_FATAL_FAILURE(left_the_ring());
    ASSERT_TRUE(arrives(stream_, false));
    queue_->pop();
    ASSERT_NO_FATAL_FAILURE(requests_wait());
    ASSERT_TRUE(flight_.hold());
    EXPECT_EQ(flight_.read_wait_ms(), in_flight_t::longest_read_ms);
    clock_.advance(in_flight_t::quiet_ms - 30);
    EXPECT_EQ(flight_.read_wait_ms(), 31);
    flight_.listened(clock_.now());
    EXPECT_FALSE(flight_.hold_over());
    clock_.advance(30);
    flight_.listened(clock_.now());
    EXPECT_FALSE(flight_.hold_over()) << "over at quiet_ms exactly";
    clock_.advance(1);
    EXPECT_FALSE(flight_.hold_over()) << "over with no read of the device begun since its end";
    flight_.listened(clock_.now());
    ASSERT_TRUE(flight_.hold_over());
    const uint64_t given_up_at = stream_;
    EXPECT_TRUE(flight_.give_up(given_up_at));
    EXPECT_FALSE(flight_.must_hold(head()));
    ASSERT_NO_FATAL_FAILURE(left_the_ring());
    EXPECT_FALSE(arrives(given_up_at - 1)) << "a frame from before the give-up";
    EXPECT_TRUE(arrives(stream_));
}

// A connection inherits the copies its predecessor left unanswered: its
// first request is held until their answers come, which any frame of the
// new stream may be, and is not judged by them.
TEST_F(InFlightTest, InheritedCopiesHoldTheFirstRequest) {
    in_flight_t next{ring_, *queue_, clock_, {2, clock_.now()}};
    ASSERT_NO_FATAL_FAILURE(requests_wait());
    request_record_t& first = head();
    EXPECT_TRUE(next.must_hold(first));
    EXPECT_TRUE(next.hold());
    bool wake = false;
    EXPECT_FALSE(next.arrived(&first, {0, true}, wake));
    EXPECT_FALSE(wake);
    EXPECT_FALSE(next.arrived(&first, {40, true}, wake));
    EXPECT_TRUE(wake);
    EXPECT_FALSE(next.must_hold(first));
    EXPECT_EQ(next.unanswered().count, 0U);
}

// Nothing due when the last connection ended: nothing is held.
TEST_F(InFlightTest, WithNothingInheritedNothingIsHeld) {
    in_flight_t next{ring_, *queue_, clock_, {0, clock_.now()}};
    ASSERT_NO_FATAL_FAILURE(requests_wait());
    EXPECT_FALSE(next.must_hold(head()));
    EXPECT_FALSE(next.hold());
}

}  // namespace
}  // namespace velmo
