// SPDX-License-Identifier: MIT
// The poll of velmo wait on a clock of the test's own: it asks at every
// interval until the device is there, and gives up at its time-out, with
// no sleep beyond it.
#include <gtest/gtest.h>

#include <vector>

#include "rig.h"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

struct fake_clock_t {
    steady::time_point now{};
    std::vector<std::chrono::milliseconds> sleeps;

    velmo::tool::poll_clock_t clock() {
        return {[this] { return now; },
                [this](std::chrono::milliseconds pause) {
                    sleeps.push_back(pause);
                    now += pause;
                }};
    }
};

TEST(PollTest, ReturnsWhenTheDeviceAppears) {
    fake_clock_t fake;
    int asked = 0;
    EXPECT_TRUE(velmo::tool::poll_until([&] { return ++asked == 4; }, 10s, fake.clock(), 250ms));
    EXPECT_EQ(asked, 4);
    EXPECT_EQ(fake.sleeps, (std::vector<std::chrono::milliseconds>{250ms, 250ms, 250ms}));
}

TEST(PollTest, GivesUpAtTheTimeOutWithoutSleepingPastIt) {
    fake_clock_t fake;
    int asked = 0;
    EXPECT_FALSE(velmo::tool::poll_until([&] { return ++asked < 0; }, 600ms, fake.clock(), 250ms));
    EXPECT_EQ(fake.sleeps, (std::vector<std::chrono::milliseconds>{250ms, 250ms, 100ms}));
    EXPECT_EQ(asked, 4);
}

TEST(PollTest, AskedOnceWhenTheDeviceIsThere) {
    fake_clock_t fake;
    EXPECT_TRUE(velmo::tool::poll_until([] { return true; }, 0ms, fake.clock(), 250ms));
    EXPECT_TRUE(fake.sleeps.empty());
}

}  // namespace
