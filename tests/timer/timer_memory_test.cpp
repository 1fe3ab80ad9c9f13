// SPDX-License-Identifier: MIT
// The timer service when memory runs out: arming a timer reports that it
// could not (id 0) instead of throwing on the engine's transmit thread,
// cancelling and passes allocate nothing, and the entries of timers that
// are gone are used again before anything new is asked for.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory_resource>
#include <new>
#include <vector>

#include "timer/memory_budget.h"
#include "timer/timer_service.h"

namespace velmo {
namespace {

class counting_target_t final : public timer_handler_t {
public:
    void on_timer(int32_t id) override { fired.push_back(id); }
    std::vector<int32_t> fired;
};

class TimerMemoryTest : public testing::Test {
protected:
    void run_passes(int count) {
        for (int i = 0; i < count; ++i) {
            service_.run_pass();
        }
    }
    // Arms timers until one is refused; returns those armed.
    std::vector<int32_t> arm_until_refused(int32_t delay_ms) {
        std::vector<int32_t> ids;
        for (int32_t id = service_.add_timer(delay_ms, &target_); id != 0;
             id = service_.add_timer(delay_ms, &target_)) {
            ids.push_back(id);
        }
        return ids;
    }

    memory_budget_t memory_;
    timer_service_t service_{nullptr, &memory_};
    counting_target_t target_;
};

TEST_F(TimerMemoryTest, RefusedEntryArmsNothingAndThrowsNothing) {
    memory_.refuse();
    const std::vector<int32_t> armed = arm_until_refused(0);
    bool published = false;
    int32_t refused = -1;
    ASSERT_NO_THROW(refused = service_.add_timer(0, &target_, [&published](int32_t) { published = true; }));
    EXPECT_EQ(refused, 0);
    EXPECT_FALSE(published) << "an id was published for a timer that does not exist";
    run_passes(2);
    EXPECT_EQ(target_.fired, armed) << "only the timers that were armed fire";
}

TEST_F(TimerMemoryTest, EntriesOfFiredAndCancelledTimersAreUsedAgain) {
    memory_.refuse();
    const std::vector<int32_t> first = arm_until_refused(0);
    ASSERT_EQ(first.size(), static_cast<size_t>(timer_service_t::spare_entries));
    run_passes(1);
    ASSERT_EQ(target_.fired, first);
    const std::vector<int32_t> cancelled = arm_until_refused(500);
    EXPECT_EQ(cancelled.size(), first.size()) << "entries of fired timers were not used again";
    for (const int32_t id : cancelled) {
        ASSERT_NO_THROW(service_.cancel_timer(id));
    }
    run_passes(1);
    const std::vector<int32_t> third = arm_until_refused(0);
    EXPECT_EQ(third.size(), first.size()) << "entries of cancelled timers were not used again";
    run_passes(30);
    EXPECT_EQ(target_.fired.size(), first.size() + third.size()) << "a cancelled timer fired";
}

TEST_F(TimerMemoryTest, CancellingAndPassingAllocateNothing) {
    const int32_t kept = service_.add_timer(40, &target_);
    const int32_t dropped = service_.add_timer(40, &target_);
    ASSERT_NE(kept, 0);
    ASSERT_NE(dropped, 0);
    memory_.refuse();
    ASSERT_NO_THROW(service_.cancel_timer(dropped));
    ASSERT_NO_THROW(service_.cancel_timer(12345));
    ASSERT_NO_THROW(run_passes(5));
    EXPECT_EQ(target_.fired, std::vector<int32_t>{kept});
    EXPECT_EQ(memory_.refused(), 0);
}

}  // namespace
}  // namespace velmo
