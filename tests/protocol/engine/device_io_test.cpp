// SPDX-License-Identifier: MIT
// The receive thread's own device traffic, read back from the simulated
// libusb's call record: how long its reads may wait, and which failures
// reach the error callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <thread>
#include <vector>

#include "case_name.h"
#include "protocol/engine/engine_fixture.h"

namespace velmo::engine_test {
namespace {

using case_names::PrintTo;

// An engine read with nothing awaited only polls; one that awaits an answer
// never waits past the 500 ms timer of the transmission it serves.
constexpr int poll_timeout_ms = 1;
constexpr int retransmit_timeout_ms = 500;

int timeout_of(const sim::call_t& call) { return call.args[3]; }

class ReadWaitTest : public engine_fixture_t {};

TEST_F(ReadWaitTest, IdleEngineOnlyPolls) {
    ASSERT_TRUE(eventually([] { return reads().size() >= 6; }));
    for (const sim::call_t& read : reads()) {
        EXPECT_EQ(timeout_of(read), poll_timeout_ms);
    }
    EXPECT_TRUE(log().errors().empty());
}

TEST_F(ReadWaitTest, AwaitingReadsEndByTheTimerAndTimeOutsAreNoErrors) {
    device().push_policy(sim::policy_t::silence());
    // Held back so that the retransmission's timer is seen at the head
    // before the answer completes it.
    device().push_policy(sim::policy_t::positive().after(std::chrono::milliseconds(300)));
    queue_command(0x0801);
    // Expired while still in the ring, the frame would only be renewed.
    ASSERT_TRUE(device().wait_for_frames(1, patience));
    ASSERT_NE(expire_head_timer(), 0);
    ASSERT_TRUE(log().await_responses(1));
    const size_t reads_before_idle = reads().size();
    ASSERT_TRUE(eventually([&] { return reads().size() >= reads_before_idle + 4; }));

    bool sent = false;
    size_t read_index = 0;
    for (const sim::call_t& call : sim::calls({"usb_bulk_write", "usb_bulk_read"})) {
        if (call.function == "usb_bulk_write") {
            sent = true;
            continue;
        }
        EXPECT_LE(timeout_of(call), retransmit_timeout_ms) << "read " << read_index;
        if (!sent) {
            EXPECT_EQ(timeout_of(call), poll_timeout_ms)
                << "long read before the frame left, read " << read_index;
        }
        if (read_index >= reads_before_idle) {
            EXPECT_EQ(timeout_of(call), poll_timeout_ms) << "long read after the answer, read " << read_index;
        }
        ++read_index;
    }
    EXPECT_TRUE(log().errors().empty()) << "a silent device's time-outs were reported";
}

// A read that times out while an answer is on its way may lose it (libusb
// 0.1 drops the bytes of a transfer it discards), so a busy exchange must not
// time out while a frame is in flight, and should not poll in vain between
// frames either: it waits for the next frame instead. Only a receive thread
// starved past that wait polls once, so the gaps allow a few.
TEST_F(ReadWaitTest, BusyExchangeReadsWithoutTimingOut) {
    constexpr size_t requests = 40;
    for (size_t i = 0; i < requests; ++i) {
        queue_command(static_cast<uint16_t>(0x0900 + i));
    }
    ASSERT_TRUE(log().await_responses(requests));
    bool in_flight = false;
    size_t answers = 0;
    size_t in_flight_time_outs = 0;
    size_t gap_time_outs = 0;
    for (const sim::call_t& call : sim::calls({"usb_bulk_write", "usb_bulk_read"})) {
        if (answers == requests) {
            break;
        }
        if (call.function == "usb_bulk_write") {
            in_flight = true;
        } else if (call.result > 0) {
            in_flight = false;
            ++answers;
        } else if (call.result == sim::err_timed_out && answers + (in_flight ? 1 : 0) > 0) {
            ++(in_flight ? in_flight_time_outs : gap_time_outs);
        }
    }
    EXPECT_EQ(answers, requests);
    EXPECT_EQ(in_flight_time_outs, 0U);
    EXPECT_LE(gap_time_outs, requests / 10);
}

// ---- Pacing of reads that return at once ----

struct pacing_case_t {
    const char* name;
    bool awaiting;       // a request awaits its answer; otherwise nothing is queued
    int least_apart_ms;  // from the start of one read to the start of the next
};

const pacing_case_t pacing_cases[] = {
    {"AwaitingAnAnswer", true, 1},
    {"NothingQueued", false, read_pacing_t::idle_wait_ms},
};

class ReadPacingTest : public engine_fixture_t, public testing::WithParamInterface<pacing_case_t> {};

// Failing reads return at once, so only the loop's own pacing keeps it from
// spinning. Reads that begin that far apart number at most window / apart
// + 2 in a window (one may have begun before it); a slow machine only makes
// fewer.
TEST_P(ReadPacingTest, ReadsThatFailAtOnceDoNotSpin) {
    const pacing_case_t& c = GetParam();
    if (c.awaiting) {
        device().set_default_policy(sim::policy_t::silence());
        queue_command(0x0A01);
        ASSERT_TRUE(device().wait_for_frames(1, patience));
    }
    device().fail_in(sim::err_io);
    ASSERT_TRUE(log().await_errors(1));
    const auto start = std::chrono::steady_clock::now();
    const size_t before = reads().size();
    std::this_thread::sleep_for(quiet_window);
    const size_t during = reads().size() - before;
    const double window_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(static_cast<double>(during), window_ms / c.least_apart_ms + 2);
}

INSTANTIATE_TEST_SUITE_P(States, ReadPacingTest, testing::ValuesIn(pacing_cases), case_names::by_row);

// ---- Failures of the engine's transfers ----

struct direction_case_t {
    const char* name;
    int32_t direction;  // as the error callback gets it
};

class FailureReportTest : public engine_fixture_t, public testing::WithParamInterface<direction_case_t> {
protected:
    static constexpr int32_t direction_in = 1;

    // Engine transfers in the direction under test that failed with code;
    // for OUT only those carrying a frame, not their zero fill.
    static size_t failed_with(int32_t direction, int code) {
        const std::vector<sim::call_t> calls = direction == direction_in ? reads() : writes();
        return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [&](const sim::call_t& call) {
            return call.result == code && (direction == direction_in || carries_frame(call));
        }));
    }

    // Makes one more engine transfer in the direction fail with code.
    void fail_once_more(int32_t direction, int code) {
        const size_t before = failed_with(direction, code);
        if (direction == direction_in) {
            device().fail_in(code);
        } else {
            device().fail_out(code);
            if (queued() == 0) {
                queue_command(0x0901);
            } else {
                ASSERT_NE(expire_head_timer(), 0);
            }
        }
        ASSERT_TRUE(eventually([&] { return failed_with(direction, code) > before; }));
        // Two more reads: the receive thread has settled that failure.
        const size_t reads_now = reads().size();
        ASSERT_TRUE(eventually([&] { return reads().size() >= reads_now + 2; }));
    }
};

TEST_P(FailureReportTest, EachChangeOfCodeIsReportedOnce) {
    const int32_t direction = GetParam().direction;
    const int codes[] = {sim::err_io, sim::err_io, sim::err_no_device, sim::err_no_device, sim::err_io};
    std::vector<error_t> expected;
    for (const int code : codes) {
        if (expected.empty() || expected.back().code != code) {
            expected.push_back({direction, code, {}});
        }
        ASSERT_NO_FATAL_FAILURE(fail_once_more(direction, code));
        EXPECT_EQ(log().errors(), expected) << "after a failure with " << code;
    }
}

INSTANTIATE_TEST_SUITE_P(Directions, FailureReportTest,
                         testing::Values(direction_case_t{"In", 1}, direction_case_t{"Out", 0}),
                         case_names::by_row);

}  // namespace
}  // namespace velmo::engine_test
