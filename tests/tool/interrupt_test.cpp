// SPDX-License-Identifier: MIT
// Signals while the tool waits on the device: SIGINT, SIGTERM and SIGHUP
// each end the connection, the tool says where it stood and exits with
// 128 + the signal by itself, not killed by it. The simulated device
// answers nothing (silence=1), so the tool is waiting whenever the first
// frame has been traced.
#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "case_name.h"
#include "tool/tool_runner.h"

namespace tool_test {
namespace {

using case_names::PrintTo;

const std::string sample = VELMO_SAMPLE_FIRMWARE;  // 20 blocks
const std::string first_frame_sent = "sent      0x00";
const std::vector<std::string> flash = {"--simulate-faults", "silence=1", "-vv", "flash",
                                        "--timeout",         "600",       sample};
const std::vector<std::string> send = {"--simulate-faults", "silence=1", "-vv", "send",
                                       "--timeout",         "600",       "0x42"};

struct signal_case_t {
    const char* name;
    std::vector<std::string> args;
    signalling_t signalling;
    int exit_code;
    std::string err;  // must appear on stderr
    std::string out;  // must begin stdout
};

const signal_case_t signal_cases[] = {
    {"sigint_during_a_train",
     flash,
     {first_frame_sent, {SIGINT}},
     130,
     "velmo: firmware: interrupted at block 1 of 20\n",
     "firmware: 0 of 20 blocks, 0 bytes in "},
    {"sigterm_during_a_train",
     flash,
     {first_frame_sent, {SIGTERM}},
     143,
     "velmo: firmware: terminated (SIGTERM) at block 1 of 20\n",
     "firmware: 0 of 20 blocks, 0 bytes in "},
    {"sighup_during_a_train",
     flash,
     {first_frame_sent, {SIGHUP}},
     129,
     "velmo: firmware: hung up (SIGHUP) at block 1 of 20\n",
     "firmware: 0 of 20 blocks, 0 bytes in "},
    // As `timeout -s INT` sends it to the tool and to its group: one.
    {"two_sigints_at_once",
     flash,
     {first_frame_sent, {SIGINT, SIGINT}},
     130,
     "velmo: firmware: interrupted at block 1 of 20\n",
     "firmware: 0 of 20 blocks, 0 bytes in "},
    {"sigint_waiting_for_an_answer",
     send,
     {"sent      0x0042", {SIGINT}},
     130,
     "velmo: interrupted while waiting for the answer\n",
     ""},
    {"sigterm_waiting_for_an_answer",
     send,
     {"sent      0x0042", {SIGTERM}},
     143,
     "velmo: terminated (SIGTERM) while waiting for the answer\n",
     ""},
    {"sigint_during_a_raw_read",
     {"--simulate", "raw", "read", "16"},
     {"waiting up to 5 s", {SIGINT}},
     130,
     "velmo: interrupted while waiting for the device to send; nothing was read\n",
     ""},
    // A job started with SIGINT ignored keeps it ignored: --timeout ends it.
    {"sigint_ignored_from_the_start",
     {"--simulate-faults", "silence=1", "-vv", "send", "--timeout", "1", "0x42"},
     {"sent      0x0042", {SIGINT}, true},
     75,
     "velmo: no answer to command 0x0042 within 1000 ms",
     ""},
};

class SignalTest : public testing::TestWithParam<signal_case_t> {};

TEST_P(SignalTest, EndsTheConnectionAndSaysWhereItStood) {
    const signal_case_t& row = GetParam();
    const run_result_t result = run_velmo_signalled(row.args, row.signalling);
    EXPECT_EQ(result.exit_code, row.exit_code) << result.err;
    EXPECT_NE(result.err.find(row.err), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find(row.out), 0U) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, testing::ValuesIn(signal_cases), case_names::by_row);

TEST(SignalReportTest, DuringATrainUnderJsonReportsTheOutcome) {
    std::vector<std::string> args = flash;
    args.insert(args.begin() + 4, "--json");
    const run_result_t result = run_velmo_signalled(args, {first_frame_sent, {SIGTERM}});
    EXPECT_EQ(result.exit_code, 143) << result.err;
    const nlohmann::json document = nlohmann::json::parse(result.out);
    EXPECT_EQ(document["outcome"], "interrupted");
    EXPECT_EQ(document["block"], 1);
    EXPECT_EQ(document["error"]["exit_code"], 143);
}

}  // namespace
}  // namespace tool_test
