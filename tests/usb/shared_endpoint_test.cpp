// SPDX-License-Identifier: MIT
// Raw transfers from host threads beside the engine: hosts that keep the
// endpoints busy back to back must not starve the engine's own reads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/api_fixture.h"

namespace {

std::mutex answers_mutex;
std::condition_variable answered;
int answers = 0;  // guarded by answers_mutex

void VELMO_CALL count_answer(uint16_t, uint8_t, const uint8_t*, uint32_t) {
    {
        const std::lock_guard<std::mutex> lock(answers_mutex);
        ++answers;
    }
    answered.notify_all();
}

class SharedEndpointTest : public sim_test::api_fixture_t {};

TEST_F(SharedEndpointTest, BackToBackHostWritesLeaveTheEngineItsTurn) {
    answers = 0;
    ASSERT_EQ(CreateDevice(count_answer, nullptr), 0);
    std::atomic<bool> writing{true};
    std::vector<std::thread> hosts;
    for (int i = 0; i < 3; ++i) {
        hosts.emplace_back([&writing] {
            const uint8_t bytes[64] = {};
            while (writing.load()) {
                SetData(bytes, sizeof bytes);
            }
        });
    }
    constexpr int requests = 20;
    for (int i = 0; i < requests; ++i) {
        ASSERT_EQ(SendCommand(0x0700 + i, nullptr, 0), 0);
    }
    bool all_answered = false;
    {
        std::unique_lock<std::mutex> lock(answers_mutex);
        all_answered = answered.wait_for(lock, std::chrono::seconds(20), [] { return answers == requests; });
    }
    writing.store(false);
    for (std::thread& host : hosts) {
        host.join();
    }
    EXPECT_TRUE(all_answered) << answers << " of " << requests << " answered";
}

// Where a read that times out aborts its endpoint (libusb0.dll), an engine
// poll beside a pending GetData would end it too; the device lets no poll
// overlap it, so GetData gets what the device sends later.
TEST_F(SharedEndpointTest, HostReadOutlastsTheEnginesPollsWhereTimeOutsAbort) {
    sim::set_time_out_aborts_endpoint(true);
    sim::set_in_read_floor(1000);
    ASSERT_EQ(CreateDevice(nullptr, nullptr), 0);
    sim::model().inject_in({0x5A}, std::chrono::milliseconds(200));
    uint8_t buffer[64] = {};
    EXPECT_EQ(GetData(buffer, sizeof buffer), 1);
    EXPECT_EQ(buffer[0], 0x5A);
}

}  // namespace
