// SPDX-License-Identifier: MIT
// Answers of an earlier connection, as a host that reconnects meets them:
// whatever the device still had to say to the last connection must not
// complete the new one's requests. The answers echo their request's
// payload, so a completion says whose answer it carries.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "protocol/engine/api_log_fixture.h"
#include "protocol/engine/callback_log.h"
#include "protocol/engine/echo_device.h"
#include "sim/libusb01/control.h"
#include "velmo_usb.h"

namespace velmo::engine_test {
namespace {

using bytes_t = std::vector<uint8_t>;
using std::chrono::milliseconds;

class ReconnectTest : public api_log_fixture_t {
protected:
    static void send(uint16_t command, uint8_t token) { ASSERT_EQ(SendCommand(command, &token, 1), 0); }
};

// The answer to the last command of a connection comes after DestroyDevice,
// when the next connection has sent its first command.
TEST_F(ReconnectTest, AnAnswerStillUnderWayDoesNotCompleteTheNextConnectionsRequest) {
    sim::model().set_default_policy(echo());
    sim::model().push_policy(echo().after(milliseconds(300)));
    ASSERT_EQ(CreateDevice(callback_log_t::response, callback_log_t::error), 0);
    send(0x0E01, 1);
    ASSERT_TRUE(sim::model().wait_for_frames(1, patience));
    DestroyDevice();
    ASSERT_EQ(CreateDevice(callback_log_t::response, callback_log_t::error), 0);
    send(0x0E02, 2);
    ASSERT_TRUE(log().await_responses(1));
    EXPECT_FALSE(
        eventually([] { return callback_log_t::instance().responses().size() > 1; }, milliseconds(200)));
    EXPECT_EQ(log().responses()[0].frame, echo_of(0x0E02, 2))
        << "completed with the last connection's answer";
}

// An answer left in the device by an earlier process (or a connection that
// ended long ago) is emptied out when the interface is claimed.
TEST_F(ReconnectTest, AnAnswerWaitingInTheDeviceIsEmptiedOutAtCreateDevice) {
    sim::model().set_default_policy(echo());
    sim::model().inject_in(echo_of(0x0E07, 7));
    ASSERT_EQ(CreateDevice(callback_log_t::response, callback_log_t::error), 0);
    send(0x0E03, 3);
    ASSERT_TRUE(log().await_responses(1));
    EXPECT_FALSE(
        eventually([] { return callback_log_t::instance().responses().size() > 1; }, milliseconds(200)));
    EXPECT_EQ(log().responses()[0].frame, echo_of(0x0E03, 3)) << "completed with an answer from before";
}

}  // namespace
}  // namespace velmo::engine_test
