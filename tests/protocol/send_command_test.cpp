// SPDX-License-Identifier: MIT
// SendCommand builds its record into the library's one global queue, so
// every test leaves that queue empty. A connection is faked by publishing a
// device that is never called.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "api/connection.h"
#include "api/process.h"
#include "protocol/request_queue.h"
#include "usb/device.h"
#include "velmo_usb.h"

namespace velmo {
namespace {

// Each override records a test failure, so a SendCommand that reaches past the queue to the device
// fails its test; the int32_t methods also return -1.
class unused_device_t final : public idevice_t {
public:
    void close() override { ADD_FAILURE() << "device touched"; }
    int32_t open() override { return fail(); }
    int32_t write(const uint8_t*, int32_t) override { return fail(); }
    int32_t read(uint8_t*, int32_t) override { return fail(); }
    int32_t read_within(uint8_t*, int32_t, int32_t) override { return fail(); }

private:
    static int32_t fail() {
        ADD_FAILURE() << "device touched";
        return -1;
    }
};

class SendCommandTest : public testing::Test {
protected:
    // The queue outlives each test, so records queued earlier in the same process are dropped here
    // too.
    void SetUp() override { request_queue().clear(); }
    // The connection points at device_, a member of this fixture, so it is withdrawn before the
    // fixture is destroyed.
    void TearDown() override {
        set_connection(nullptr, nullptr);
        request_queue().clear();
    }
    void connect() { set_connection(&device_, nullptr); }

    unused_device_t device_;
};

TEST_F(SendCommandTest, WithoutConnectionQueuesNothing) {
    EXPECT_EQ(SendCommand(0x0102, nullptr, 0), ERR_NO_DEVICE);
    EXPECT_EQ(request_queue().count(), 0U);
}

TEST_F(SendCommandTest, QueuesTheEncodedFrame) {
    connect();
    ASSERT_EQ(SendCommand(0x0102, nullptr, 0), 0);
    ASSERT_EQ(request_queue().count(), 1U);
    const request_record_t* record = request_queue().peek();
    // The command 0x0102 lies low byte first at frame[6] and frame[7]. With no payload the two
    // closing bytes follow at once, which makes 10.
    const uint8_t expected[] = {0x1B, 0xFD, 0x02, 0x00, 0x00, 0x00, 0x02, 0x01, 0xB4, 0xE2};
    EXPECT_EQ(record->command, 0x0102);
    EXPECT_EQ(record->frame_length, 10U);
    EXPECT_EQ(std::memcmp(record->frame, expected, sizeof expected), 0);
    EXPECT_EQ(record->retry_count, 0);
}

TEST_F(SendCommandTest, DropsTheBitsAboveTheCommandWord) {
    connect();
    // The upper half 0xABCD must leave no trace: the frame's last four bytes equal those sent for
    // plain 0x0102.
    ASSERT_EQ(SendCommand(static_cast<int32_t>(0xABCD0102U), nullptr, 0), 0);
    const request_record_t* record = request_queue().peek();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->command, 0x0102);
    EXPECT_EQ(record->frame[6], 0x02);
    EXPECT_EQ(record->frame[7], 0x01);
    EXPECT_EQ(record->frame[8], 0xB4);
    EXPECT_EQ(record->frame[9], 0xE2);
}

TEST_F(SendCommandTest, LargestPayloadQueuedOneByteMoreRefused) {
    connect();
    // One buffer serves both calls. The oversized one goes first, so a count of 0 proves the
    // refusal queued nothing. The payload limit is 1192 bytes, and 1192 + 10 gives the 1202
    // expected below.
    const std::vector<uint8_t> payload(max_payload_size + 1, 0x1B);
    EXPECT_EQ(SendCommand(0x0007, payload.data(), max_payload_size + 1), ERR_PAYLOAD_TOO_LARGE);
    EXPECT_EQ(request_queue().count(), 0U);
    ASSERT_EQ(SendCommand(0x0007, payload.data(), max_payload_size), 0);
    ASSERT_EQ(request_queue().count(), 1U);
    EXPECT_EQ(request_queue().peek()->frame_length, 1202U);
}

// The public header promises ERR_QUEUE_FULL here rather than a silent 0.
TEST_F(SendCommandTest, FullQueueTakesNothingMore) {
    connect();
    for (uint32_t i = 0; i < request_queue_t::max_queued; ++i) {
        ASSERT_EQ(SendCommand(0x0001, nullptr, 0), 0);
    }
    EXPECT_EQ(SendCommand(0x0002, nullptr, 0), ERR_QUEUE_FULL);
    EXPECT_EQ(request_queue().count(), request_queue_t::max_queued);
    // The oldest record is still at the head, so the refused 0x0002 overwrote nothing.
    EXPECT_EQ(request_queue().peek()->command, 0x0001);
}

}  // namespace
}  // namespace velmo
