// SPDX-License-Identifier: MIT
// Ctrl-C while the tool waits on the device: the connection is ended, the
// tool says where it stood and exits 130 by itself, not killed by the
// signal. The simulated device answers nothing (silence=1), so the tool is
// waiting whenever the first frame has been traced.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tool/tool_runner.h"

namespace tool_test {
namespace {

const std::string sample = VELMO_SAMPLE_FIRMWARE;  // 20 blocks
const std::string first_frame_sent = "sent      0x00";

TEST(InterruptTest, DuringATrainSaysAtWhichBlock) {
    const run_result_t result = run_velmo_interrupted(
        {"--simulate-faults", "silence=1", "-vv", "flash", "--timeout", "600", sample}, first_frame_sent);
    EXPECT_EQ(result.exit_code, 130) << result.err;
    EXPECT_NE(result.err.find("velmo: firmware: interrupted at block 1 of 20\n"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.out.find("firmware: 0 of 20 blocks, 0 bytes in "), 0U) << result.out;
}

TEST(InterruptTest, DuringATrainUnderJsonReportsTheOutcome) {
    const run_result_t result = run_velmo_interrupted(
        {"--simulate-faults", "silence=1", "-vv", "flash", "--json", "--timeout", "600", sample},
        first_frame_sent);
    EXPECT_EQ(result.exit_code, 130) << result.err;
    const nlohmann::json document = nlohmann::json::parse(result.out);
    EXPECT_EQ(document["outcome"], "interrupted");
    EXPECT_EQ(document["block"], 1);
    EXPECT_EQ(document["error"]["exit_code"], 130);
}

TEST(InterruptTest, WhileWaitingForAnAnswer) {
    const run_result_t result = run_velmo_interrupted(
        {"--simulate-faults", "silence=1", "-vv", "send", "--timeout", "600", "0x42"}, "sent      0x0042");
    EXPECT_EQ(result.exit_code, 130) << result.err;
    EXPECT_NE(result.err.find("velmo: interrupted while waiting for the answer\n"), std::string::npos)
        << result.err;
}

}  // namespace
}  // namespace tool_test
