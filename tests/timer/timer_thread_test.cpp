// The timer thread, stepped through a gate that stands in for the 20 ms
// sleep: each tick is let through by the test, so the thread's passes
// happen exactly when the test says.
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
    void step() {
        const int entered = tick_.entered();
        tick_.release();
        ASSERT_TRUE(tick_.await_entered(entered + 1));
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
    ASSERT_TRUE(service_.start());
    ASSERT_TRUE(tick_.await_entered(1));
    const int32_t id = service_.add_timer(40, &target_);
    step();
    step();
    EXPECT_TRUE(target_.fired.empty());
    step();
    EXPECT_EQ(target_.fired, std::vector<int32_t>{id});
    EXPECT_TRUE(stop_at_the_gate());
}

TEST_F(TimerThreadTest, StopWithTimersPendingFiresNone) {
    ASSERT_TRUE(service_.start());
    ASSERT_TRUE(tick_.await_entered(1));
    const int32_t early = service_.add_timer(0, &target_);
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
    ASSERT_TRUE(service_.start());
    ASSERT_TRUE(tick_.await_entered(1));
    service_.add_timer(0, &target_);  // due in the very pass stop lets happen

    EXPECT_TRUE(stop_at_the_gate()) << "stop returned before the tick it was waiting for";

    EXPECT_EQ(tick_.entered(), 1) << "the thread waited for another tick after stop";
    EXPECT_TRUE(target_.fired.empty());
    EXPECT_FALSE(service_.running());
}

TEST_F(TimerThreadTest, RestartsAfterStop) {
    ASSERT_TRUE(service_.start());
    ASSERT_TRUE(tick_.await_entered(1));
    EXPECT_TRUE(stop_at_the_gate());
    ASSERT_TRUE(service_.start());
    ASSERT_TRUE(tick_.await_entered(2));
    const int32_t id = service_.add_timer(0, &target_);
    step();
    EXPECT_EQ(target_.fired, std::vector<int32_t>{id});
    EXPECT_TRUE(stop_at_the_gate());
}

}  // namespace
}  // namespace velmo
