// SPDX-License-Identifier: MIT
// A rig of simulated devices: list shows each, --device reaches one, two
// processes at once each flash their own, and flash --all says which one
// failed; velmo wait finds a device that is there and gives up on one that
// is not.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tool/tool_runner.h"

namespace tool_test {
namespace {

using json = nlohmann::json;

const std::string sample = VELMO_SAMPLE_FIRMWARE;  // 20 blocks

TEST(RigTest, ListShowsEveryDeviceWhereItIsAndMarksTheFirst) {
    const run_result_t result = run_velmo({"--simulate=3", "list", "--json"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const json devices = json::parse(result.out)["devices"];
    ASSERT_EQ(devices.size(), 3U) << result.out;
    for (size_t i = 0; i < devices.size(); ++i) {
        const std::string number = std::to_string(i + 1);
        EXPECT_EQ(devices[i]["node"], "001/00" + std::to_string(i + 2));
        EXPECT_EQ(devices[i]["port"], "1-" + number);
        EXPECT_EQ(devices[i]["serial"], "VELMO-SIM-000" + number);
        EXPECT_EQ(devices[i]["selected"], i == 0);
    }
}

TEST(RigTest, ListMarksTheDeviceThatDeviceSelects) {
    const run_result_t result = run_velmo({"--simulate=3", "--device", "serial=VELMO-SIM-0003", "list"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("* 001/004  1-3   VELMO-SIM-0003  usable"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("  001/002  1-1"), std::string::npos) << result.out;
}

TEST(RigTest, ASelectionInNoFormIsAUsageError) {
    const run_result_t result = run_velmo({"--simulate=2", "--device", "second", "flash", sample});
    EXPECT_EQ(result.exit_code, 64);
    EXPECT_NE(result.err.find("'second' is none of"), std::string::npos) << result.err;
}

// Device 2 refuses the first request: whichever process opened it fails.
TEST(RigTest, TwoProcessesAtOnceEachFlashTheirOwnDevice) {
    run_result_t first;
    run_result_t second;
    const auto flash = [](const std::string& port, run_result_t& result) {
        result =
            run_velmo({"--simulate=2", "--simulate-faults=2:refuse=1", "--device", port, "flash", sample});
    };
    std::thread one(flash, "1-1", std::ref(first));
    std::thread two(flash, "1-2", std::ref(second));
    one.join();
    two.join();
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(second.exit_code, 74) << second.err;
    EXPECT_NE(second.err.find("rejected at block 1 of 20"), std::string::npos) << second.err;
}

TEST(RigTest, FlashAllNamesTheDeviceThatRefusedABlock) {
    const std::vector<std::string> args = {"--simulate=3", "--simulate-faults=2:refuse=3", "flash", "--all",
                                           sample};
    const run_result_t text = run_velmo(args);
    EXPECT_EQ(text.exit_code, 74);
    EXPECT_NE(text.out.find("001/002   1-1     VELMO-SIM-0001   0    acknowledged, 20/20 blocks"),
              std::string::npos)
        << text.out;
    EXPECT_NE(
        text.out.find("001/003   1-2     VELMO-SIM-0002   74   rejected, 2/20 blocks: firmware: rejected at "
                      "block 3 of 20"),
        std::string::npos)
        << text.out;
    EXPECT_NE(text.err.find("velmo: 1 of 3 devices failed: 001/003"), std::string::npos) << text.err;
    // One progress line a device at every tenth.
    EXPECT_NE(text.err.find("001/004 (1-3): firmware 20/20 blocks 100%"), std::string::npos) << text.err;

    std::vector<std::string> with_json = args;
    with_json.emplace_back("--json");
    const run_result_t result = run_velmo(with_json);
    EXPECT_EQ(result.exit_code, 74);
    const json document = json::parse(result.out);
    EXPECT_EQ(document["failed"], json::array({"001/003"}));
    EXPECT_EQ(document["error"]["exit_code"], 74);
    const json devices = document["devices"];
    ASSERT_EQ(devices.size(), 3U);
    for (size_t i = 0; i < devices.size(); ++i) {
        const bool refused = i == 1;
        EXPECT_EQ(devices[i]["exit_code"], refused ? 74 : 0) << devices[i];
        EXPECT_EQ(devices[i]["outcome"], refused ? "rejected" : "acknowledged") << devices[i];
        EXPECT_EQ(devices[i]["acknowledged"], refused ? 2 : 20) << devices[i];
    }
}

TEST(RigTest, WaitReturnsAtOnceForADeviceThatIsThere) {
    const run_result_t result = run_velmo({"--simulate=2", "--device", "1-2", "wait", "--timeout", "5"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "001/003  port 1-2\n");
}

TEST(RigTest, WaitGivesUpWhenNoDeviceComes) {
    const run_result_t result = run_velmo({"--simulate-faults", "absent", "wait", "--timeout", "0.01"});
    EXPECT_EQ(result.exit_code, 75) << result.err;
    EXPECT_NE(result.err.find("no device 0483:f125 came within 0.01 s"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace tool_test
