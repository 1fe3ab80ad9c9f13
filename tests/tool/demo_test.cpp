// SPDX-License-Identifier: MIT
// velmo demo: its report says the simulated device rebuilt both trains
// exactly, also when faults make the library retransmit.
#include <gtest/gtest.h>

#include <string>

#include "tool/tool_runner.h"

namespace tool_test {
namespace {

// Runs velmo demo and judges it by exit code and printed text. Two tests, one of them with
// simulated faults, share this check for the full report; the third expects a damaged firmware
// file to end the run with an error and no output.
void expect_rebuilt(const run_result_t& result) {
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("answer: command 0x0042 status 0x01\n00000000  76 65 6c 6d 6f"),
              std::string::npos)
        << result.out;
    // Matched as one block, so the four lines must follow each other unbroken.
    EXPECT_NE(result.out.find("== report\n"
                              "image: sent 49252 bytes, the device rebuilt 49252: identical\n"
                              "firmware: sent 20224 bytes, the device rebuilt 20224: identical\n"
                              "the simulated device rebuilt both exactly\n"),
              std::string::npos)
        << result.out;
}

TEST(DemoTest, ReportsBothTrainsRebuiltExactly) { expect_rebuilt(run_velmo({"-q", "demo"})); }

TEST(DemoTest, RebuildsThemThroughFaults) {
    // The byte counts expected are the same as without faults, so repeated transmissions must not
    // add to them.
    expect_rebuilt(run_velmo({"-q", "--simulate-faults", "silence=13,reject=5,corrupt=7,junk=3", "demo"}));
}

TEST(DemoTest, ABrokenFirmwareFileStopsItBeforeTheDeviceIsOpened) {
    // The bytes before the checksum add up to 0xE2, so an Intel HEX record would need 0x1E here,
    // not 0x1F.
    const temp_file_t file("firmware.hex", ":0300300002337A1F\n");
    const run_result_t result = run_velmo({"demo", file.path()});
    EXPECT_EQ(result.exit_code, 65);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(file.path() + ":1: checksum mismatch"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace tool_test
