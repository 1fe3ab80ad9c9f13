// SPDX-License-Identifier: MIT
// DestroyDevice while a host thread is inside a raw transfer: the device
// stays until the transfer has ended, so nothing is freed under it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "sim/api_fixture.h"

namespace {

using namespace std::chrono_literals;

constexpr int host_read_timeout_ms = 5000;

class LifetimeTest : public sim_test::api_fixture_t {};

// libusb's own read cannot be ended early: DestroyDevice waits out its
// time-out, and only then closes the device.
TEST_F(LifetimeTest, DestroyDeviceWaitsForARunningGetData) {
    ASSERT_EQ(CreateDevice(nullptr, nullptr), 0);
    auto host_read = std::async(std::launch::async, [] {
        uint8_t buffer[64] = {};
        return GetData(buffer, sizeof buffer);
    });
    ASSERT_TRUE(sim::wait_for_waiting_read(host_read_timeout_ms, 5s));
    DestroyDevice();
    ASSERT_EQ(host_read.wait_for(0s), std::future_status::ready) << "the device was closed under GetData";
    EXPECT_EQ(host_read.get(), sim::err_timed_out);
    uint8_t buffer[64] = {};
    EXPECT_EQ(GetData(buffer, sizeof buffer), ERR_NO_DEVICE);
}

}  // namespace
