// SPDX-License-Identifier: MIT
// The timer thread, stepped through a gate that stands in for the 20 ms
// sleep: each tick is let through by the test, so the thread's passes
// happen exactly when the test says. With no timer armed the thread sleeps
// and comes to the gate no more.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "timer/gated_tick.h"
#include "timer/timer_service.h"

namespace velmo {
namespace {

constexpr auto deadline = std::chrono::seconds(60);

// Called on the timer thread; read by the test only after the thread has
// come back to the gate or has been joined, both of which synchronise.
class recording_target_t final : public timer_handler_t {
public:
    void on_timer(int32_t id) override { fired.push_back(id); }
    std::vector<int32_t> fired;
};

class TimerThreadTest : public testing::Test {
protected:
    void TearDown() override { tick_.open(); }

    // Lets one tick through and waits until the pass after it is over.
    // A 40 ms timer added now fires in the third pass from its add, and the
    // thread goes back to sleep with nothing left armed.
    void expect_a_40_ms_timer_fires_in_the_third_pass() {
        const int32_t id = add_and_await_the_gate(40);
        step();
        step();
        EXPECT_TRUE(target_.fired.empty());
        step();
        EXPECT_EQ(target_.fired, std::vector<int32_t>{id});
        EXPECT_TRUE(tick_.sleeping()) << "no timer is left, yet the thread ticks on";
    }

    void step() { ASSERT_TRUE(tick_.run_passes(1)); }

    // Starts the service and waits until its thread sleeps for want of a
    // timer.
    void start_asleep() {
        ASSERT_TRUE(service_.start());
        ASSERT_TRUE(tick_.await_asleep());
    }
    // Arms a timer and waits until the thread it wakes is at the gate.
    int32_t add_and_await_the_gate(int32_t delay_ms) {
        const int rests = tick_.entered();
        const int32_t id = service_.add_timer(delay_ms, &target_);
        EXPECT_TRUE(tick_.await_entered(rests + 1));
        return id;
    }

    // Calls stop while the thread waits at the gate, and lets the tick
    // through only once running is clear. Returns whether stop waited for
    // that tick.
    bool stop_at_the_gate() {
        std::atomic<int> released_when_stopped{-1};
        const int released_before = tick_.released();
        std::thread stopper([&] {
            service_.stop();
            released_when_stopped = tick_.released();
        });
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (service_.running() && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        EXPECT_FALSE(service_.running());
        tick_.release();
        stopper.join();
        return released_when_stopped.load() > released_before;
    }

    gated_tick_t tick_;
    recording_target_t target_;
    timer_service_t service_{&tick_};
};

TEST_F(TimerThreadTest, PassesFollowTheTicks) {
    ASSERT_NO_FATAL_FAILURE(start_asleep());
    expect_a_40_ms_timer_fires_in_the_third_pass();
}

TEST_F(TimerThreadTest, StopWithTimersPendingFiresNone) {
    ASSERT_NO_FATAL_FAILURE(start_asleep());
    const int32_t early = service_.add_timer(0, &target_);
    service_.add_timer(500, &target_);  // keeps the thread at the gate
    step();
    ASSERT_EQ(target_.fired, std::vector<int32_t>{early});
    service_.add_timer(0, &target_);
    service_.add_timer(20, &target_);
    const int32_t cancelled = service_.add_timer(500, &target_);
    service_.add_timer(500, &target_);
    service_.cancel_timer(cancelled);

    EXPECT_TRUE(stop_at_the_gate());

    // Nothing is left to fire, however many passes follow.
    for (int pass = 0; pass < 30; ++pass) {
        service_.run_pass();
    }
    EXPECT_EQ(target_.fired, std::vector<int32_t>{early});
}

TEST_F(TimerThreadTest, StopReturnsAfterTheTickAndOneQuietPass) {
    ASSERT_NO_FATAL_FAILURE(start_asleep());
    add_and_await_the_gate(0);  // due in the very pass stop lets happen

    EXPECT_TRUE(stop_at_the_gate()) << "stop returned before the tick it was waiting for";

    EXPECT_EQ(tick_.entered(), 2) << "the thread waited for another tick after stop";
    EXPECT_TRUE(target_.fired.empty());
    EXPECT_FALSE(service_.running());
}

TEST_F(TimerThreadTest, RestartsAfterStop) {
    ASSERT_NO_FATAL_FAILURE(start_asleep());
    add_and_await_the_gate(500);
    EXPECT_TRUE(stop_at_the_gate());
    ASSERT_TRUE(service_.start());
    ASSERT_TRUE(tick_.await_entered(3)) << "the restarted thread did not go to sleep";
    const int32_t id = add_and_await_the_gate(0);
    step();
    EXPECT_EQ(target_.fired, std::vector<int32_t>{id});
    service_.stop();
}

// Asleep, the thread makes no pass however many ticks go by, and the first
// timer armed counts from its add.
TEST_F(TimerThreadTest, AddWhileAsleepStartsTheTickFromTheAdd) {
    ASSERT_NO_FATAL_FAILURE(start_asleep());
    ASSERT_TRUE(tick_.run_passes(30));
    EXPECT_EQ(tick_.entered(), 1) << "the thread came to the gate with no timer armed";

    expect_a_40_ms_timer_fires_in_the_third_pass();
}

// The pass that carries out the cancellation of the last timer is the last
// one: the thread sleeps until the next add, which counts from itself.
TEST_F(TimerThreadTest, CancelLeavingNoTimerArmedPutsTheThreadToSleep) {
    ASSERT_NO_FATAL_FAILURE(start_asleep());
    const int32_t cancelled = add_and_await_the_gate(500);
    step();
    service_.cancel_timer(cancelled);
    EXPECT_FALSE(tick_.sleeping()) << "asleep before the cancellation was carried out";
    step();
    ASSERT_TRUE(tick_.await_asleep());
    const int rests = tick_.entered();
    ASSERT_TRUE(tick_.run_passes(30));
    EXPECT_EQ(tick_.entered(), rests) << "the thread came to the gate with no timer armed";

    const int32_t next = add_and_await_the_gate(20);
    step();
    EXPECT_TRUE(target_.fired.empty());
    step();
    EXPECT_EQ(target_.fired, std::vector<int32_t>{next});
}

TEST_F(TimerThreadTest, StopWhileAsleepEndsTheThreadAtOnce) {
    ASSERT_NO_FATAL_FAILURE(start_asleep());
    const int released = tick_.released();
    service_.stop();
    EXPECT_FALSE(service_.running());
    EXPECT_EQ(tick_.released(), released);
    EXPECT_EQ(tick_.entered(), 1) << "the thread came to the gate after stop";
}

// A timer armed just as the thread goes to sleep after the pass that fired
// the last one must wake it, whichever of the two comes first.
TEST_F(TimerThreadTest, NoWakeUpIsLostAsTheThreadGoesToSleep) {
    ASSERT_NO_FATAL_FAILURE(start_asleep());
    std::vector<int32_t> armed;
    for (int round = 0; round < 200 && !HasFatalFailure(); ++round) {
        armed.push_back(service_.add_timer(0, &target_));
        ASSERT_TRUE(tick_.run_passes(1)) << "round " << round;
    }
    ASSERT_TRUE(tick_.await_asleep());
    EXPECT_EQ(target_.fired, armed);
}

}  // namespace
}  // namespace velmo
