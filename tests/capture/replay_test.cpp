// SPDX-License-Identifier: MIT
// Captures of faulty simulated runs, read back: velmo decode prints the
// run's own -vv trace, and a replay of the capture brings the library to the
// same outcome (the frames sent, the verdicts in order, completions and
// rejections as the host saw them, the exit code).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "capture/trace_lines.h"
#include "case_name.h"
#include "tool/tool_runner.h"

namespace tool_test {
namespace {

using case_names::PrintTo;

struct run_case_t {
    const char* name;
    std::string faults;
    std::vector<std::string> command;  // "IMAGE" stands for the image file
};

const run_case_t run_cases[] = {
    {"RejectedThreeTimes", "corrupt=3,reject=2,junk=4,delay=30", {"image", "IMAGE"}},
    {"CorruptAndJunk", "corrupt=5,junk=2,delay=10", {"image", "IMAGE"}},
    {"Silence", "silence=4", {"send", "0x42", "01", "02", "--repeat", "5"}},
    {"FirmwareRejected", "reject=3,junk=3,delay=5", {"flash", VELMO_SAMPLE_FIRMWARE}},
    // The demo's report: what the replayed device acknowledged, rebuilt.
    {"Demo", "corrupt=7,junk=3", {"demo"}},
};

std::string image_bytes() {
    std::string image(9 * 1024 + 17, '\0');
    uint32_t state = 7;
    for (char& byte : image) {
        state = state * 1103515245U + 12345U;
        byte = static_cast<char>(state >> 16);
    }
    return image;
}

class CaptureReplayTest : public testing::TestWithParam<run_case_t> {
protected:
    std::vector<std::string> args(std::vector<std::string> before) const {
        for (const std::string& word : GetParam().command) {
            before.push_back(word == "IMAGE" ? image_.path() : word);
        }
        return before;
    }

    temp_file_t image_{"image.bin", image_bytes()};
    temp_file_t capture_{"run.pcap", ""};
};

TEST_P(CaptureReplayTest, DecodePrintsTheRunsTraceAndReplayReachesItsOutcome) {
    const run_result_t recorded =
        run_velmo(args({"--simulate-faults", GetParam().faults, "-vv", "--capture", capture_.path()}));
    const std::vector<std::string> trace = trace_frames(recorded.err);
    ASSERT_FALSE(trace.empty()) << recorded.err;

    const run_result_t decoded = run_velmo({"decode", capture_.path()});
    EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
    EXPECT_EQ(trace_frames(decoded.out), trace);

    const run_result_t replayed = run_velmo(args({"--simulate-replay", capture_.path(), "-vv"}));
    EXPECT_EQ(replayed.exit_code, recorded.exit_code) << replayed.err;
    EXPECT_EQ(trace_frames(replayed.err), trace);
    EXPECT_EQ(untimed_lines(replayed.out), untimed_lines(recorded.out));
}

INSTANTIATE_TEST_SUITE_P(FaultyRuns, CaptureReplayTest, testing::ValuesIn(run_cases), case_names::by_row);

TEST(ReplayTest, RequestTheCaptureNeverSawGetsSilence) {
    const temp_file_t capture("run.pcap", "");
    ASSERT_EQ(run_velmo({"--simulate", "--capture", capture.path(), "send", "0x42", "01"}).exit_code, 0);
    const run_result_t other =
        run_velmo({"--simulate-replay", capture.path(), "-vv", "send", "0x42", "02", "--timeout", "0.7"});
    EXPECT_EQ(other.exit_code, 75) << other.err;
    // Sent, and sent again at its timer, never answered.
    const std::vector<std::string> frames = trace_frames(other.err);
    ASSERT_FALSE(frames.empty()) << other.err;
    EXPECT_EQ(frames.front(), "sent      0x0042    11 bytes");
    for (const std::string& frame : frames) {
        EXPECT_TRUE(frame.starts_with("sent ")) << frame;
    }
}

// A capture kept from an earlier build (commands through corrupt answers,
// junk and a silence, with their retransmissions) still replays to the
// outcome it recorded, which decode reads back from it.
TEST(ReplayTest, KeptCaptureReachesItsRecordedOutcome) {
    const std::string kept = VELMO_CAPTURE_DATA "/faulty_commands.pcap";
    const run_result_t decoded = run_velmo({"decode", kept});
    const std::vector<std::string> recorded = trace_frames(decoded.out);
    ASSERT_EQ(recorded.size(), 13U) << decoded.out;
    const run_result_t replayed =
        run_velmo({"--simulate-replay", kept, "-vv", "send", "0x42", "01", "02", "--repeat", "4"});
    EXPECT_EQ(replayed.exit_code, 0) << replayed.err;
    EXPECT_EQ(trace_frames(replayed.err), recorded);
}

// As a capture stopped mid-write leaves it: what is whole is decoded as the
// whole file decodes it, then the tool says where the file was cut.
TEST(CaptureDecodeTest, ACaptureCutShortIsDecodedUpToTheCut) {
    const std::string kept = VELMO_CAPTURE_DATA "/faulty_commands.pcap";
    std::ifstream in(kept, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const temp_file_t cut("cut.pcap", bytes.substr(0, bytes.size() - 10));
    const run_result_t whole = run_velmo({"decode", kept});
    const run_result_t decoded = run_velmo({"decode", cut.path()});
    EXPECT_EQ(decoded.exit_code, 65);
    EXPECT_FALSE(decoded.out.empty());
    EXPECT_EQ(whole.out.substr(0, decoded.out.size()), decoded.out);
    EXPECT_NE(decoded.err.find(cut.path() + ": cut short inside record "), std::string::npos) << decoded.err;
    EXPECT_NE(decoded.err.find(" of " + std::to_string(bytes.size() - 10) + "; the "), std::string::npos)
        << decoded.err;
    EXPECT_NE(decoded.err.find(" whole records before it are decoded above\n"), std::string::npos)
        << decoded.err;
    const run_result_t replayed = run_velmo({"--simulate-replay", cut.path(), "send", "0x42"});
    EXPECT_EQ(replayed.exit_code, 65);
    EXPECT_NE(replayed.err.find("a device cannot be replayed from it"), std::string::npos) << replayed.err;
}

// A host program that simulate runs has its own library: the tool's capture
// and replay cannot reach it, and are refused rather than left empty.
TEST(CaptureDecodeTest, SimulateRefusesCaptureAndReplay) {
    const temp_file_t dir("placeholder", "");
    const std::string capture = dir.path() + ".pcap";
    for (const auto& args :
         {std::vector<std::string>{"--capture", capture, "simulate", "--", "/bin/true"},
          std::vector<std::string>{"--simulate-replay", VELMO_CAPTURE_DATA "/faulty_commands.pcap",
                                   "simulate", "--", "/bin/true"}}) {
        const run_result_t result = run_velmo(args);
        EXPECT_EQ(result.exit_code, 64) << result.err;
        EXPECT_NE(result.err.find("does not reach a program that simulate runs"), std::string::npos)
            << result.err;
    }
    EXPECT_FALSE(std::filesystem::exists(capture));
}

TEST(CaptureDecodeTest, RefusesWhatIsNoUsbmonCapture) {
    const temp_file_t text("notes.pcap", "not a capture at all, just words");
    const run_result_t decoded = run_velmo({"decode", text.path()});
    EXPECT_EQ(decoded.exit_code, 65);
    EXPECT_NE(decoded.err.find("not a pcap or pcapng file"), std::string::npos) << decoded.err;
}

}  // namespace
}  // namespace tool_test
