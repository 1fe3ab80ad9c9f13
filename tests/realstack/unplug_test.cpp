// SPDX-License-Identifier: MIT
// The device vanishes while the engine talks to it: every transfer ends
// with ENODEV (-19) from then on; over compat with its ENXIO (-6).
#include <algorithm>
#include <future>

#include "realstack_fixture.h"

namespace {

class UnplugTest : public device_test_t {};

size_t count_of(const std::vector<host_error_t>& errors, host_error_t error) {
    return static_cast<size_t>(std::count(errors.begin(), errors.end(), error));
}

TEST_F(UnplugTest, EachDirectionReportsOnceAndDestroyReturns) {
    model().set_default_policy(sim::policy_t::silence());
    ASSERT_EQ(connect(), 0);
    ASSERT_EQ(SendCommand(0x0055, nullptr, 0), 0);
    ASSERT_TRUE(model().wait_for_frames(1, 5000ms));
    model().unplug();

    // Reads fail at once; the next retransmission makes the write fail.
    const int32_t gone = per_stack(-19, -6);
    const host_error_t read_failed{1, gone};
    const host_error_t write_failed{0, gone};
    ASSERT_TRUE(eventually([&] {
        const std::vector<host_error_t> errors = host_log().errors();
        return count_of(errors, read_failed) > 0 && count_of(errors, write_failed) > 0;
    }));
    uint8_t buffer[64] = {};
    EXPECT_EQ(SetData(buffer, 64), gone);
    EXPECT_EQ(GetData(buffer, 64), gone);
    // Give the engine more retransmissions and failed polls to repeat itself.
    std::this_thread::sleep_for(1100ms);
    const std::vector<host_error_t> errors = host_log().errors();
    EXPECT_EQ(count_of(errors, read_failed), 1U);
    EXPECT_EQ(count_of(errors, write_failed), 1U);
    EXPECT_EQ(errors.size(), 2U);

    auto destroyed = std::async(std::launch::async, [] { DestroyDevice(); });
    ASSERT_EQ(destroyed.wait_for(10s), std::future_status::ready) << "DestroyDevice hangs after an unplug";
    EXPECT_TRUE(eventually([&] { return device().open_files() == 0; }));
}

}  // namespace
