// SPDX-License-Identifier: MIT
// The receive loop's read pacing, from each state of the accounting: how
// long a device read may wait, and whether a frame is about to enter the
// ring, so the loop waits for it instead of reading.
#include "protocol/read_pacing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "case_name.h"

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

class read_pacing_fixture_t : public testing::Test {
public:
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
    void answered() {
        left_the_ring();
        accounting_.on(event_t::frame(head(), stream_, true, true));
    }
    void expired() {
        left_the_ring();
        accounting_.on(event_t::expired());
    }
    // A retransmission armed while the first copy still waits in the ring.
    void copy_serves() {
        in_the_ring();
        arm(far_ms);
        accounting_.on(event_t::into_ring());
    }
    void served_copy_left() {
        copy_serves();
        drain();
    }

protected:
    void requests_wait() {
        request_record_t record;
        ASSERT_TRUE(make_request(record, 0x0042, nullptr, 0));
        ASSERT_TRUE(queue_->push(record));
    }
    uint64_t head() {
        uint64_t sequence = 0;
        queue_->peek(sequence);
        return sequence;
    }
    void arm(int64_t due_ms) { accounting_.on(event_t::armed(head(), clock_.now() + engine_ms_t(due_ms))); }
    void write_frame() {
        accounting_.on(event_t::into_ring());
        const request_record_t* record = queue_->peek();
        ASSERT_EQ(ring_.write(record->frame, record->frame_length), record->frame_length);
    }
    void drain() {
        pacing_.taking_ring();
        accounting_.on(event_t::taking_ring());
        uint8_t sink[64];
        while (ring_.read(sink, sizeof sink) != 0) {
        }
        accounting_.on(event_t::left(stream_, clock_.now(), write_outcome_t::sent));
        stream_ += 10;
    }
    // Whether the receive loop would wait for a frame rather than read the
    // device; a pending signal keeps any such wait from blocking.
    bool waits_for_a_frame() {
        pacing_.ring_filled();
        return pacing_.await_frame();
    }

    io_ring_buffer_t<64> ring_;
    // Not on the stack: its slots take 19 MiB.
    std::unique_ptr<request_queue_t> queue_ = std::make_unique<request_queue_t>();
    manual_clock_t clock_;
    accounting_t accounting_;
    read_pacing_t pacing_{ring_, *queue_, accounting_, clock_};
    uint64_t stream_ = 100;
};

struct state_case_t {
    const char* name;
    void (read_pacing_fixture_t::*arrange)();
    int32_t read_wait_ms;
    bool waits_for_a_frame;
};

using f = read_pacing_fixture_t;
const std::vector<state_case_t> state_cases = {
    {"SettledWithRequests", &f::settled, read_pacing_t::poll_ms, true},
    {"ArmedFrameAboutToBeWritten", &f::armed, read_pacing_t::poll_ms, true},
    {"InTheRing", &f::in_the_ring, read_pacing_t::poll_ms, false},
    {"LeftTheRing", &f::left_the_ring, read_pacing_t::longest_read_ms, false},
    {"LeftTheRingTimerDue", &f::left_the_ring_timer_due, read_pacing_t::poll_ms, false},
    {"Answered", &f::answered, read_pacing_t::poll_ms, true},
    {"Expired", &f::expired, read_pacing_t::poll_ms, true},
    {"CopyInTheRingServes", &f::copy_serves, read_pacing_t::poll_ms, false},
    {"ServedCopyLeftTheRing", &f::served_copy_left, read_pacing_t::longest_read_ms, false},
};

class ReadPacingStateTest : public read_pacing_fixture_t, public testing::WithParamInterface<state_case_t> {};

TEST_P(ReadPacingStateTest, TellsTheReceiveLoopHowToWait) {
    ASSERT_NO_FATAL_FAILURE(requests_wait());
    ASSERT_NO_FATAL_FAILURE((this->*GetParam().arrange)());
    EXPECT_EQ(pacing_.read_wait_ms(), GetParam().read_wait_ms);
    EXPECT_EQ(waits_for_a_frame(), GetParam().waits_for_a_frame);
}

INSTANTIATE_TEST_SUITE_P(States, ReadPacingStateTest, testing::ValuesIn(state_cases), case_names::by_row);

class ReadPacingTest : public read_pacing_fixture_t {};

// With nothing queued only a push can bring a frame, so the loop waits for
// one (a while: see the next test) rather than poll; a transmission still
// awaited keeps it reading.
TEST_F(ReadPacingTest, WithNoRequestWaitingItWaitsForAFrameOnlyWhileIdle) {
    EXPECT_TRUE(waits_for_a_frame());
    accounting_.on(event_t::armed(7, clock_.now() + engine_ms_t(far_ms)));
    EXPECT_FALSE(waits_for_a_frame());
}

TEST_F(ReadPacingTest, AnIdleWaitThatRanOutHasTheDevicePolled) {
    // Nothing signals: the wait runs out, after idle_wait_ms.
    EXPECT_FALSE(pacing_.await_frame());
    EXPECT_EQ(pacing_.read_wait_ms(), read_pacing_t::poll_ms);
}

TEST_F(ReadPacingTest, AfterAWaitThatRanOutTheNextPassReadsTheDevice) {
    ASSERT_NO_FATAL_FAILURE(requests_wait());
    // Nothing signals: the wait runs out.
    EXPECT_TRUE(pacing_.await_frame());
    EXPECT_FALSE(pacing_.await_frame()) << "read the device after a missed frame";
    EXPECT_TRUE(waits_for_a_frame()) << "and wait again on the pass after";
}

// A hold reads no longer than its own end, just past quiet_ms after the last
// copy left.
TEST_F(ReadPacingTest, AHoldReadsNoLongerThanItsEnd) {
    ASSERT_NO_FATAL_FAILURE(requests_wait());
    ASSERT_NO_FATAL_FAILURE(left_the_ring());
    accounting_.on(event_t::frame(head(), stream_, false, true));
    queue_->pop();
    ASSERT_NO_FATAL_FAILURE(requests_wait());
    ASSERT_EQ(accounting_.on(event_t::head_ready(head(), false)).send, effects_t::send_t::hold);
    EXPECT_EQ(pacing_.read_wait_ms(), read_pacing_t::longest_read_ms);
    clock_.advance(accounting_t::quiet_ms - 30);
    EXPECT_EQ(pacing_.read_wait_ms(), 31);
}

}  // namespace
}  // namespace velmo
