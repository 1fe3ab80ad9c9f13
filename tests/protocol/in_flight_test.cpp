// The in-flight transmission's states, driven edge by edge on one thread:
// what the receive loop reads from each state (how long a device read may
// wait, whether a frame is about to enter the ring), which timers still
// count, and when a copy waiting in the ring serves a new transmission.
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

constexpr int64_t ms_ns = 1000000;
// Far enough ahead that no read is ever cut short by it.
constexpr int64_t far_ms = 10000;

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
        ASSERT_TRUE(flight_.frame_arrived(&head(), wake));
        flight_.answered();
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
        flight_.in_ring();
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
    // The request sent: the queue's head, or head_ with nothing queued.
    request_record_t& head() {
        request_record_t* queued = queue_->peek();
        return queued != nullptr ? *queued : head_;
    }
    // Transmit thread: a new timer for head, due in due_ms.
    void arm(int64_t due_ms) { flight_.armed(head(), ++last_id_, in_flight_t::now_ns() + due_ms * ms_ns); }
    void write_frame() {
        ASSERT_EQ(ring_.write(head().frame, head().frame_length), head().frame_length);
        flight_.written(head());
        flight_.in_ring();
    }
    // Receive thread: the ring drained into the device.
    void drain() {
        flight_.leaving_ring(0, 0);
        uint8_t sink[64];
        while (ring_.read(sink, sizeof sink) != 0) {
        }
    }
    // Whether the receive loop would wait for a frame rather than read the
    // device; a pending signal keeps any such wait from blocking.
    bool waits_for_a_frame() {
        flight_.release();
        return flight_.await_frame();
    }

    io_ring_buffer_t<64> ring_;
    // Not on the stack: its slots take 19 MiB.
    std::unique_ptr<request_queue_t> queue_ = std::make_unique<request_queue_t>();
    in_flight_t flight_{ring_, *queue_};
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

class in_flight_state_test : public in_flight_fixture_t, public testing::WithParamInterface<state_case_t> {};

TEST_P(in_flight_state_test, tells_the_receive_loop_how_to_wait) {
    ASSERT_NO_FATAL_FAILURE(requests_wait());
    ASSERT_NO_FATAL_FAILURE((this->*GetParam().arrange)());
    EXPECT_EQ(flight_.read_wait_ms(), GetParam().read_wait_ms);
    EXPECT_EQ(waits_for_a_frame(), GetParam().waits_for_a_frame);
}

INSTANTIATE_TEST_SUITE_P(States, in_flight_state_test, testing::ValuesIn(state_cases), case_names::by_row);

// With nothing queued only a push can bring a frame, so the loop waits for
// one (a while: see the next test) rather than poll; a transmission still
// awaited keeps it reading.
TEST_F(in_flight_fixture_t, with_no_request_waiting_it_waits_for_a_frame_only_while_idle) {
    EXPECT_TRUE(waits_for_a_frame());
    arm(far_ms);
    EXPECT_FALSE(waits_for_a_frame());
}

TEST_F(in_flight_fixture_t, an_idle_wait_that_ran_out_has_the_device_polled) {
    // Nothing signals: the wait runs out, after idle_wait_ms.
    EXPECT_FALSE(flight_.await_frame());
    EXPECT_EQ(flight_.read_wait_ms(), in_flight_t::poll_ms);
}

TEST_F(in_flight_fixture_t, only_the_awaited_timer_expires_it_and_only_once) {
    arm(far_ms);
    const int32_t first = last_id_;
    arm(far_ms);
    EXPECT_EQ(timer_id_of(head_).load(), last_id_);
    EXPECT_FALSE(flight_.expire(0));
    EXPECT_FALSE(flight_.expire(first)) << "a stale timer";
    EXPECT_TRUE(flight_.expire(last_id_));
    EXPECT_FALSE(flight_.expire(last_id_)) << "expired twice";
    arm(far_ms);
    flight_.answered();
    EXPECT_FALSE(flight_.expire(last_id_)) << "expired after its answer";
}

TEST_F(in_flight_fixture_t, a_copy_serves_only_its_own_slot_under_its_own_timer) {
    arm(far_ms);
    write_frame();
    EXPECT_TRUE(flight_.copy_serves(head_));
    request_record_t other = head_;
    EXPECT_FALSE(flight_.copy_serves(other)) << "another slot";
    // A cleared queue refills the same slot, whose timer starts again at 0.
    ASSERT_TRUE(make_request(head_, 0x0010, nullptr, 0));
    EXPECT_FALSE(flight_.copy_serves(head_)) << "the slot refilled";
}

TEST_F(in_flight_fixture_t, after_a_wait_that_ran_out_the_next_pass_reads_the_device) {
    ASSERT_NO_FATAL_FAILURE(requests_wait());
    // Nothing signals: the wait runs out.
    EXPECT_TRUE(flight_.await_frame());
    EXPECT_FALSE(flight_.await_frame()) << "read the device after a missed frame";
    EXPECT_TRUE(waits_for_a_frame()) << "and wait again on the pass after";
}

}  // namespace
}  // namespace velmo
