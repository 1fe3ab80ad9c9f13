// SPDX-License-Identifier: MIT
// --json: stdout holds exactly one JSON document, whatever the outcome, and
// the exit code is the one the text output has; --progress=json: one JSON
// object a line on stderr.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "tool/tool_runner.h"

namespace tool_test {
namespace {

using case_names::PrintTo;
using json = nlohmann::json;

// 20224 bytes are 19 blocks of 1024 and a last one of 768.
const std::string sample = VELMO_SAMPLE_FIRMWARE;  // 20 blocks, 20224 bytes

struct json_case_t {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    // A partial document: fields left out here are not checked, so a row names just what matters
    // to its outcome.
    json expected;  // every field here must be in the document, equal
};

// nlohmann/json takes a braced list for an object if each element is a pair that starts with a
// string, and for an array otherwise; hence the extra braces around a device, which make an array
// of one. An empty array has to be spelled json::array(). Blocks count from 1 and block names the
// one that failed: refuse=3 leaves 2 acknowledged and stops at 3, unplug=4 leaves 4 and stops at
// 5. After a complete train it is null.
const json_case_t json_cases[] = {
    {"list",
     {"--simulate", "list", "--json"},
     0,
     {{"devices",
       {{{"bus", 1}, {"device", 2}, {"id", "0483:f125"}, {"usable", true}, {"access", "usable"}}}}}},
    {"list_denied",
     {"--simulate-faults", "denied", "list", "--json"},
     77,
     {{"devices", {{{"usable", false}, {"access", "denied"}}}}, {"error", {{"exit_code", 77}}}}},
    {"list_absent",
     {"--simulate-faults", "absent", "list", "--json"},
     69,
     {{"devices", json::array()}, {"error", {{"exit_code", 69}}}}},
    {"send",
     {"--simulate", "send", "0x42", "76", "65", "--json"},
     0,
     {{"command", 0x42}, {"status", 1}, {"accepted", true}, {"data", "7665"}}},
    {"send_rejected",
     {"--simulate-faults", "refuse=1", "send", "0x42", "--json"},
     74,
     {{"command", 0x42}, {"accepted", false}, {"code", -104}, {"error", {{"exit_code", 74}}}}},
    {"send_timed_out",
     {"--simulate-faults", "silence=1", "send", "--timeout", "0.2", "0x42", "--json"},
     75,
     {{"error", {{"exit_code", 75}}}}},
    {"hex_info",
     {"hex-info", sample, "--json"},
     0,
     {{"file", sample}, {"valid", true}, {"fault", nullptr}, {"blocks", 20}, {"extent_end", 20224}}},
    {"hex_info_missing", {"hex-info", "/nonexistent/x.hex", "--json"}, 66, {{"error", {{"exit_code", 66}}}}},
    {"image",
     {"--simulate", "image", sample, "--json"},
     0,
     {{"train", "image"},
      {"outcome", "acknowledged"},
      {"blocks", 54},
      {"acknowledged", 54},
      {"block", nullptr}}},
    {"flash",
     {"--simulate", "flash", sample, "--json"},
     0,
     {{"train", "firmware"},
      {"outcome", "acknowledged"},
      {"blocks", 20},
      {"acknowledged", 20},
      {"bytes", 20224},
      {"bytes_acknowledged", 20224}}},
    {"flash_rejected",
     {"--simulate-faults", "refuse=3", "flash", sample, "--json"},
     74,
     {{"outcome", "rejected"},
      {"acknowledged", 2},
      {"block", 3},
      {"code", -104},
      {"error", {{"exit_code", 74}}}}},
    {"flash_timed_out",
     {"--simulate-faults", "silence=1", "flash", "--timeout", "0.2", sample, "--json"},
     75,
     {{"outcome", "timed_out"}, {"acknowledged", 0}, {"block", 1}}},
    {"flash_device_gone",
     {"--simulate-faults", "unplug=4", "flash", sample, "--json"},
     74,
     {{"outcome", "failed"}, {"acknowledged", 4}, {"block", 5}, {"code", -19}}},
    {"flash_dry_run", {"flash", "--dry-run", sample, "--json"}, 0, {{"valid", true}, {"blocks", 20}}},
    {"usage_error", {"--simulate", "send", "zz", "--json"}, 64, {{"error", {{"exit_code", 64}}}}},
};

// expected's fields, recursively, are in actual with the same values;
// arrays element by element.
void expect_contains(const json& actual, const json& expected, const std::string& where) {
    // Descends through objects and arrays together with a path such as document.devices[0].usable,
    // which a failure prints. An ASSERT here returns from this call alone: the callers go on with
    // the next field, and the test is still marked as failed.
    if (expected.is_object()) {
        ASSERT_TRUE(actual.is_object()) << where << ": " << actual;
        for (const auto& [key, value] : expected.items()) {
            // This must come before the lookup: on a const json, operator[] with a key that does
            // not exist is undefined behaviour.
            ASSERT_TRUE(actual.contains(key)) << where << ": no " << key << " in " << actual;
            expect_contains(actual[key], value, where + "." + key);
        }
    } else if (expected.is_array() && !expected.empty()) {
        // Arrays must have equal length, unlike objects, which may hold more fields than expected.
        // The check also keeps the index below within actual.
        ASSERT_TRUE(actual.is_array() && actual.size() == expected.size()) << where << ": " << actual;
        for (size_t i = 0; i < expected.size(); ++i) {
            expect_contains(actual[i], expected[i], where + "[" + std::to_string(i) + "]");
        }
    } else {
        // Numbers, strings, booleans and null end up here, and so does an empty expected array,
        // which thereby demands an empty array rather than matching one of any length.
        EXPECT_EQ(actual, expected) << where;
    }
}

class JsonOutputTest : public testing::TestWithParam<json_case_t> {};

TEST_P(JsonOutputTest, StdoutIsOneDocumentAndTheExitCodeIsUnchanged) {
    const json_case_t& row = GetParam();
    const run_result_t result = run_velmo(row.args);
    EXPECT_EQ(result.exit_code, row.exit_code) << result.err;
    json document;
    // parse throws on empty input and on anything but white space after the first document, so
    // this one call proves that stdout holds exactly one.
    ASSERT_NO_THROW(document = json::parse(result.out)) << "stdout: " << result.out;
    expect_contains(document, row.expected, "document");
    if (row.exit_code != 0) {
        // Fatal, because get<std::string>() below would throw on a value that is not a string.
        ASSERT_TRUE(document["error"]["message"].is_string());
        // The same message as on stderr.
        EXPECT_NE(result.err.find(document["error"]["message"].get<std::string>()), std::string::npos)
            << result.err;
    } else {
        EXPECT_TRUE(document["error"].is_null());
    }
    // ordered_json keeps the fields in the order they were printed, while plain json sorts them by
    // name, so its first key would say nothing about the output.
    EXPECT_EQ(nlohmann::ordered_json::parse(result.out).begin().key(), "format");
    EXPECT_EQ(document["format"], 1);
}

// A script reads the same fields whatever the outcome: those not reached
// are null.
TEST(JsonOutputTest, SuccessAndFailureHaveTheSameFields) {
    // Each pair runs one subcommand twice, first so that it succeeds, then so that it fails for
    // want of a device or a file.
    const std::vector<std::vector<std::string>> pairs[] = {
        {{"--simulate", "send", "0x42", "--json"}, {"--simulate-faults", "absent", "send", "0x42", "--json"}},
        {{"hex-info", sample, "--json"}, {"hex-info", "/nonexistent/x.hex", "--json"}},
        {{"--simulate", "flash", sample, "--json"},
         {"--simulate-faults", "absent", "flash", sample, "--json"}},
        {{"--simulate", "image", sample, "--json"}, {"--simulate", "image", "/nonexistent/x.bin", "--json"}},
    };
    for (const auto& pair : pairs) {
        std::vector<std::vector<std::string>> keys;
        for (const auto& args : pair) {
            const json document = json::parse(run_velmo(args).out);
            keys.emplace_back();
            // Collects the names at the top level alone. json hands them out sorted, so the
            // comparison is about which fields exist and not about their order.
            for (const auto& [key, value] : document.items()) {
                keys.back().push_back(key);
            }
        }
        EXPECT_EQ(keys[0], keys[1]) << pair[0][1];
    }
}

INSTANTIATE_TEST_SUITE_P(Subcommands, JsonOutputTest, testing::ValuesIn(json_cases), case_names::by_row);

TEST(JsonProgressTest, OneObjectALineForEveryBlockOnStderr) {
    const run_result_t result = run_velmo({"--simulate", "flash", "--progress=json", "--json", sample});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::istringstream lines(result.err);
    std::string line;
    unsigned count = 0;
    // Declared outside the loop so that the last object is still there for the check of its
    // outcome.
    json progress;
    while (std::getline(lines, line)) {
        // Throws on a line that is not JSON, so a plain message mixed into stderr fails the test.
        progress = json::parse(line);
        ++count;
        EXPECT_EQ(progress["format"], 1);
        EXPECT_EQ(progress["progress"], "firmware");
        EXPECT_EQ(progress["acknowledged"], std::min(count, 20U));
        EXPECT_EQ(progress["blocks"], 20);
        EXPECT_EQ(progress["bytes"], 20224);
    }
    // One a block, then the end with its outcome.
    EXPECT_EQ(count, 21U);
    EXPECT_EQ(progress["outcome"], "acknowledged");
    EXPECT_EQ(json::parse(result.out)["outcome"], "acknowledged");
}

TEST(JsonProgressTest, AnUnknownModeIsAUsageError) {
    const run_result_t result = run_velmo({"--simulate", "flash", "--progress=yaml", sample});
    // The mode is refused as part of the command line, with the same code as a malformed argument.
    EXPECT_EQ(result.exit_code, 64);
    EXPECT_NE(result.err.find("velmo: --progress"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace tool_test
