// SPDX-License-Identifier: MIT
// One command through the shipped library and the simulated device: the
// device sees the request frame, the host's callback sees the answer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "sim/api_fixture.h"

namespace {

using namespace std::chrono_literals;
using sim::bytes_t;

struct answer_t {
    uint16_t command;
    uint8_t ok;
    bytes_t frame;
};

std::mutex answers_mutex;
std::condition_variable answered;
std::vector<answer_t> answers;  // guarded by answers_mutex

void VELMO_CALL on_response(uint16_t command, uint8_t ok, const uint8_t* frame, uint32_t size) {
    {
        std::lock_guard lock(answers_mutex);
        // Copies the frame, so the test can compare it after this callback has returned without
        // relying on the caller's buffer.
        answers.push_back({command, ok, bytes_t(frame, frame + size)});
    }
    answered.notify_all();
}

class RoundTripTest : public sim_test::api_fixture_t {};

TEST_F(RoundTripTest, RequestReachesTheDeviceAndItsAnswerTheHost) {
    // The answer carries command 0x4243 though the request is 0x0042, so the checks below show
    // that the callback reports the command of the answer, not the one sent. The policy is queued
    // before the command that uses it up.
    sim::model().push_policy(sim::policy_t::positive({0x0A, 0x0B}).with_command(0x4243));
    ASSERT_EQ(CreateDevice(on_response, nullptr), 0);
    const uint8_t payload[] = {1, 2, 3};
    ASSERT_EQ(SendCommand(0x0042, payload, sizeof payload), 0);

    ASSERT_TRUE(sim::model().wait_for_frames(1, 5s));
    const sim::received_frame_t request = sim::model().frames().front();
    EXPECT_EQ(request.bytes, sim::make_frame(0x0042, bytes_t{1, 2, 3}));
    EXPECT_TRUE(request.checksum_ok);

    std::unique_lock lock(answers_mutex);
    // The predicate also covers an answer that came before the wait began. The lock is held again
    // on return, so reading answers below is guarded.
    ASSERT_TRUE(answered.wait_for(lock, 5s, [] { return !answers.empty(); }));
    EXPECT_EQ(answers[0].command, 0x4243);
    EXPECT_EQ(answers[0].ok, 1);
    EXPECT_EQ(answers[0].frame, sim::make_response(0x4243, 0x01, bytes_t{0x0A, 0x0B}));
}

}  // namespace
