// SPDX-License-Identifier: MIT
// Host threads use SetData and GetData on the same handle while the engine
// carries requests: nothing crashes, every request is answered.
#include <algorithm>
#include <thread>

#include "realstack_fixture.h"

namespace {

class ConcurrencyTest : public device_test_t {};

constexpr int requests = 40;

TEST_F(ConcurrencyTest, RawTransfersBesideTheEngineLoseNoRequest) {
    ASSERT_EQ(connect(), 0);
    for (int i = 1; i <= requests; ++i) {
        ASSERT_EQ(SendCommand(i, nullptr, 0), 0);
    }
    // No sync pair in the raw bytes: the device drops them as junk.
    std::thread writer([] {
        const sim::bytes_t junk(64, 0x55);
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(SetData(junk.data(), 64), 64);
        }
    });
    // Reads beside the engine may take its answers: those requests are
    // sent again when their timers expire.
    std::thread reader([] {
        uint8_t buffer[64];
        for (int i = 0; i < 5; ++i) {
            const int32_t got = GetData(buffer, sizeof buffer);
            EXPECT_TRUE(got >= 0 || got == -110) << got;
        }
    });
    writer.join();
    reader.join();

    ASSERT_TRUE(host_log().wait_responses(requests, 20s)) << host_log().responses().size() << " answered";
    std::vector<uint16_t> sent;
    for (const sim::received_frame_t& frame : model().frames()) {
        sent.push_back(frame.command);
    }
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end())) << "one request at a time, in queue order";
    EXPECT_EQ(sent.back(), requests);
    EXPECT_TRUE(host_log().errors().empty());
    EXPECT_EQ(device().stranded_reaps(), 0)
        << "a thread's blocking reap lost its discarded URB to another thread: on a real kernel it stays "
           "blocked until another URB of the handle completes";
}

}  // namespace
