// SPDX-License-Identifier: MIT
// image and flash: progress in its three forms, and the summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tool/tool_runner.h"

namespace tool_test {
namespace {

const std::string sample = VELMO_SAMPLE_FIRMWARE;  // 20 blocks

// The search moves on by one character after each match, so overlapping matches count too: "aa" is
// in "aaa" twice.
size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(TrainProgressTest, PlainLinesAtEveryTenthWhenStderrIsNoTerminal) {
    const run_result_t result = run_velmo({"--simulate", "flash", sample});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(count_of(result.err, "\n"), 10U) << result.err;
    EXPECT_EQ(result.err.find('\r'), std::string::npos);
    EXPECT_EQ(result.err.find("firmware: 2/20 blocks, 2048 of 20224 bytes, "), 0U) << result.err;
    EXPECT_NE(result.err.find(" elapsed, "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(" left\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("firmware: 20/20 blocks, 20224 of 20224 bytes, "), std::string::npos);
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos);
}

std::vector<std::string> drawn_lines(const std::string& err) {
    std::vector<std::string> lines;
    for (size_t at = err.find('\r'); at != std::string::npos; at = err.find('\r', at + 1)) {
        const size_t end = err.find_first_of("\r\n", at + 1);
        if (end > at + 1) {
            lines.push_back(err.substr(at + 1, end - at - 1));
        }
    }
    return lines;
}

// The bar fits the terminal (80 columns unless COLUMNS says otherwise),
// and under TERM=dumb it clears with spaces, not escape sequences.
TEST(TrainProgressTest, ABarFitsTheTerminalAndItsKind) {
    for (const char* term : {"xterm", "dumb"}) {
        setenv("TERM", term, 1);
        setenv("COLUMNS", "72", 1);
        const run_result_t result = run_velmo({"--simulate", "flash", sample}, stderr_t::terminal);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        for (const std::string& line : drawn_lines(result.err)) {
            EXPECT_LE(line.size(), 71U + 3) << term << ": " << line;
            EXPECT_NE(line.find(" elapsed"), std::string::npos) << line;
        }
        EXPECT_EQ(result.err.find('\x1b') == std::string::npos, std::string(term) == "dumb") << result.err;
    }
    unsetenv("COLUMNS");
    unsetenv("TERM");
}

TEST(TrainProgressTest, ABarRedrawnInPlaceOnATerminal) {
    const run_result_t result = run_velmo({"--simulate", "flash", sample}, stderr_t::terminal);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // One drawing per percent step that a block reaches: 20 blocks, 20 steps.
    EXPECT_EQ(count_of(result.err, "\r["), 20U) << result.err;
    EXPECT_NE(result.err.find("]  50%  10240/20224 bytes  "), std::string::npos) << result.err;
    const size_t last = result.err.rfind("\r[");
    EXPECT_NE(result.err.find("] 100%  20224/20224 bytes  ", last), std::string::npos) << result.err;
    // The bar's line is ended once, by the terminal's CR LF.
    EXPECT_EQ(count_of(result.err, "\n"), 1U);
    EXPECT_EQ(result.err.substr(result.err.size() - 2), "\r\n");
    EXPECT_EQ(result.err.find("blocks,"), std::string::npos) << "plain lines on a terminal";
}

TEST(TrainProgressTest, QuietPrintsNoProgressEvenOnATerminal) {
    const run_result_t result = run_velmo({"-q", "--simulate", "flash", sample}, stderr_t::terminal);
    ASSERT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("firmware: every block acknowledged"), std::string::npos);
}

TEST(TrainSummaryTest, ImageCountsBlocksAndBytes) {
    const temp_file_t image("image.bin", std::string(3000, '\x5a'));
    const run_result_t result = run_velmo({"-q", "--simulate", "image", image.path()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out.find("image: 3 of 3 blocks, 3000 bytes in "), 0U) << result.out;
    // The rate's unit follows its size, which the machine's speed decides.
    EXPECT_NE(result.out.find("iB/s\nimage: every block acknowledged\n"), std::string::npos) << result.out;
}

TEST(TrainFileTest, AnEmptyImageIsRefusedBeforeTheDeviceIsOpened) {
    const temp_file_t image("empty.bin", "");
    const run_result_t result = run_velmo({"-q", "--simulate-faults", "absent", "image", image.path()});
    EXPECT_EQ(result.exit_code, 65);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "velmo: " + image.path() + ": the file is empty: nothing to send\n");
}

// Its size alone refuses it: not a byte of its 5 GiB is read.
TEST(TrainFileTest, AHugeImageIsRefusedByItsSize) {
    const temp_file_t image("huge.bin", "");
    std::filesystem::resize_file(image.path(), uint64_t{5} << 30);
    const run_result_t result = run_velmo({"-q", "--simulate-faults", "absent", "image", image.path()});
    EXPECT_EQ(result.exit_code, 65);
    EXPECT_EQ(result.err.find("velmo: " + image.path() + ": more than 16776192 bytes"), 0U) << result.err;
}

}  // namespace
}  // namespace tool_test
