// SPDX-License-Identifier: MIT
// The device's transfer gate, driven directly from test threads standing in
// for the engine's poll and for host threads: a raw write must not wait
// behind a raw read.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "sim/libusb01/control.h"
#include "usb/device.h"

namespace {

using namespace std::chrono_literals;

constexpr int32_t host_read_timeout_ms = 5000;

bool ended(const std::future<int32_t>& call) { return call.wait_for(0s) == std::future_status::ready; }

class TransferGateTest : public testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        ASSERT_NE(device_, nullptr);
        ASSERT_EQ(device_->open(), 0);
    }

    velmo::device_ptr_t device_ = velmo::make_velmo_device();
};

// A host posts a read (GetData on a silent device) and then writes its
// command (SetData). Were the poll to wait at the turnstile behind the
// read, it would return only once the read had ended, and every later
// transfer, the write among them, would queue behind it. The poll returns
// while the read is still under way, the write gets through, and the read
// then gets what the device sends.
TEST_F(TransferGateTest, AHostWriteDoesNotWaitBehindAHostRead) {
    auto host_read = std::async(std::launch::async, [this] {
        uint8_t buffer[64] = {};
        const int32_t result = device_->read(buffer, sizeof buffer);
        return result == 1 ? int32_t{buffer[0]} : result;
    });
    ASSERT_TRUE(sim::wait_for_waiting_read(host_read_timeout_ms, 5s));

    uint8_t polled[16] = {};
    EXPECT_EQ(device_->read_within(polled, sizeof polled, 1), velmo::device_timed_out);
    EXPECT_FALSE(ended(host_read)) << "the poll waited for the host's read";

    const uint8_t command[64] = {0x42};
    EXPECT_EQ(device_->write(command, sizeof command), 64);
    EXPECT_FALSE(ended(host_read)) << "the write waited for the host's read";

    sim::model().inject_in({0x5A});
    EXPECT_EQ(host_read.get(), 0x5A);
}

// A host write the device does not take (its OUT endpoint NAKs, as flow
// control does while IN data is unread) holds the transfers shared for its
// whole time-out. A poll waits for them no longer than its own time-out,
// so it keeps no turnstile shut behind the write: a host read after it
// starts and gets what the device sends, all while the write still waits.
TEST_F(TransferGateTest, APollAndAHostReadDoNotWaitBehindAHostWriteTheDeviceDoesNotTake) {
    sim::model().stall_out(true);
    auto host_write = std::async(std::launch::async, [this] {
        const uint8_t command[64] = {0x42};
        return device_->write(command, sizeof command);
    });
    ASSERT_TRUE(sim::wait_for_waiting_transfers(1, 5s));

    uint8_t polled[16] = {};
    EXPECT_EQ(device_->read_within(polled, sizeof polled, 1), velmo::device_timed_out);
    EXPECT_FALSE(ended(host_write)) << "the poll waited for the host's write";

    auto host_read = std::async(std::launch::async, [this] {
        uint8_t buffer[64] = {};
        const int32_t result = device_->read(buffer, sizeof buffer);
        return result == 1 ? int32_t{buffer[0]} : result;
    });
    ASSERT_TRUE(sim::wait_for_waiting_read(host_read_timeout_ms, 5s));
    EXPECT_EQ(device_->read_within(polled, sizeof polled, 1), velmo::device_timed_out);
    sim::model().inject_in({0x5A});
    EXPECT_EQ(host_read.get(), 0x5A);
    EXPECT_FALSE(ended(host_write)) << "the host's read waited for the host's write";
    sim::model().stall_out(false);
    EXPECT_EQ(host_write.get(), 64);
}

// With no host read under way the poll reads as ever.
TEST_F(TransferGateTest, APollReadsWhenNoHostReadIsUnderWay) {
    sim::model().inject_in({0x5A, 0x5B});
    uint8_t polled[16] = {};
    EXPECT_EQ(device_->read_within(polled, sizeof polled, 100), 2);
    EXPECT_EQ(polled[1], 0x5B);
}

}  // namespace
