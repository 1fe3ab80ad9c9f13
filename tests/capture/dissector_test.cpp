// SPDX-License-Identifier: MIT
// The Wireshark dissector under Debian's tshark: a faulty run's capture
// dissected frame by frame equals the run's own -vv trace, and small
// captures show what the dissector makes of the stream's awkward cases.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "capture/trace_lines.h"
#include "capture_file.h"
#include "case_name.h"
#include "sim/model/device_model.h"
#include "tool/tool_runner.h"

namespace tool_test {
namespace {

using case_names::PrintTo;
using velmo::tool::usbmon_record_t;

// tshark's standard output; its warnings (it runs as root in CI) go away.
// The dissector is the source tree's, under a name of its own, so that a
// copy installed on the machine (velmo) neither stops it from loading nor
// takes its packets; args name its fields velmo.*.
std::string tshark(const std::string& capture, std::string args) {
    // The step of 10 is the length of "velmo_test": the search resumes behind the inserted name.
    // From a smaller step it could find the "velmo" inside it and never end. "-e velmo.junk"
    // becomes "-e velmo_test.junk".
    for (size_t at = 0; (at = args.find("velmo", at)) != std::string::npos; at += 10) {
        args.replace(at, 5, "velmo_test");
    }
    // The string goes through a shell. The capture path is quoted here, while args is pasted in as
    // it stands, so a caller must quote what the shell would interpret, as in aggregator='|'.
    const std::string command = std::string(VELMO_TSHARK) +
                                " --disable-protocol velmo -X lua_script:" VELMO_LUA
                                " -X lua_script1:proto=velmo_test -r '" +
                                capture + "' " + args + " 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    std::string out;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        out.append(buffer, got);
    }
    pclose(pipe);
    return out;
}

// Every frame's summary in capture order (several frames in one transfer
// are joined with '|').
std::vector<std::string> dissected_frames(const std::string& capture) {
    std::vector<std::string> frames;
    for (const std::string& line :
         lines_of(tshark(capture, "-Y velmo -T fields -E aggregator='|' -e velmo.summary"))) {
        // Splits one transfer's line into its frames: "a|b" adds two entries. An empty line adds
        // none, so a transfer that holds only part of a frame leaves no trace in the result.
        std::istringstream parts(line);
        for (std::string part; std::getline(parts, part, '|');) {
            frames.push_back(part);
        }
    }
    return frames;
}

struct run_case_t {
    const char* name;
    std::vector<std::string> args;
};

const run_case_t run_cases[] = {
    {"FaultyImage",
     {"--simulate-faults", "corrupt=3,reject=2,junk=4,delay=30", "image", VELMO_SAMPLE_FIRMWARE}},
    {"FaultyCommands",
     {"--simulate-faults", "corrupt=3,reject=2,junk=4,delay=30", "send", "0x42", "1b", "fd", "--repeat",
      "2"}},
    {"Demo", {"--simulate-faults", "corrupt=7,junk=3", "demo"}},
};

class DissectorRunTest : public testing::TestWithParam<run_case_t> {};

TEST_P(DissectorRunTest, EveryFrameDecodedAsTheTraceSawIt) {
    const temp_file_t capture("run.pcap", "");
    std::vector<std::string> args = {"-vv", "--capture", capture.path()};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    // The one run yields both sides of the comparison: the -vv trace on standard error and the
    // capture file that tshark reads afterwards.
    const run_result_t run = run_velmo(args);
    const std::vector<std::string> trace = trace_frames(run.err);
    ASSERT_FALSE(trace.empty()) << run.err;
    EXPECT_EQ(dissected_frames(capture.path()), trace);
    // Every frame's checksum was checked, and each wrong one told.
    const std::string crc = tshark(capture.path(), "-Y velmo -T fields -E aggregator=' ' -e velmo.crc.good");
    // The verdicts of all frames come as words parted by blanks or line ends, "0" for a wrong
    // checksum. "1 0 1" gives checked 3 and wrong 1. Comparing checked with the trace's size
    // catches a frame that got no verdict at all.
    size_t checked = 0;
    size_t wrong = 0;
    std::istringstream words(crc);
    for (std::string value; words >> value;) {
        ++checked;
        wrong += value == "0" ? 1 : 0;
    }
    EXPECT_EQ(checked, trace.size());
    size_t trace_wrong = 0;
    for (const std::string& line : trace) {
        // Relies on the trace putting this remark last in its line.
        trace_wrong += line.ends_with("checksum wrong") ? 1 : 0;
    }
    EXPECT_EQ(wrong, trace_wrong);
    // Counts packets, not frames, as tshark prints one line for each packet that passes the
    // filter. The numbers agree only while no single transfer holds two frames with a wrong
    // checksum.
    EXPECT_EQ(lines_of(tshark(capture.path(), "-Y velmo.crc.bad")).size(), trace_wrong);
}

INSTANTIATE_TEST_SUITE_P(Runs, DissectorRunTest, testing::ValuesIn(run_cases), case_names::by_row);

// Wireshark saves pcapng: decode and replay read a capture so converted as
// they read the pcap it came from.
TEST(CapturePcapngTest, DecodedAndReplayedAsThePcapItCameFrom) {
    const temp_file_t capture("run.pcap", "");
    const std::vector<std::string> command = {"send", "0x42", "01", "--repeat", "3"};
    std::vector<std::string> args = {"--simulate-faults", "corrupt=2,junk=3", "--capture", capture.path()};
    args.insert(args.end(), command.begin(), command.end());
    ASSERT_EQ(run_velmo(args).exit_code, 0);
    const std::string converted = capture.path() + "ng";
    ASSERT_EQ(
        std::system(
            (std::string(VELMO_EDITCAP) + " -F pcapng '" + capture.path() + "' '" + converted + "'").c_str()),
        0);
    const std::vector<std::string> recorded = trace_frames(run_velmo({"decode", capture.path()}).out);
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(trace_frames(run_velmo({"decode", converted}).out), recorded);
    // The replay is driven by the same command arguments as the recording, so its trace can be
    // held against the recorded one. This trace is read from standard error, that of decode from
    // standard output.
    args = {"--simulate-replay", converted, "-vv"};
    args.insert(args.end(), command.begin(), command.end());
    EXPECT_EQ(trace_frames(run_velmo(args).err), recorded);
}

// ---- Small captures written here. ----

using sim::bytes_t;

bytes_t frame(uint16_t command, bytes_t payload) { return sim::make_frame(command, payload); }
bytes_t answer(uint16_t command, uint8_t status) { return sim::make_response(command, status); }

bytes_t join(std::initializer_list<bytes_t> parts) {
    bytes_t all;
    for (const bytes_t& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

bytes_t bad_crc(bytes_t bytes) {
    // The XOR with a nonzero value changes the last checksum byte whatever it was. The frame must
    // not be empty, since back() needs an element.
    bytes.back() ^= 0x5A;
    return bytes;
}

std::string hex_of(const bytes_t& bytes) {
    std::string text;
    char digits[3];
    for (const uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

// in means from the device to the host; write_small_capture picks the endpoint by it and decides
// which of the two usbmon records carries the bytes.
struct transfer_t {
    bool in;
    bytes_t bytes;
};

struct small_case_t {
    const char* name;
    bool identified;  // the device's descriptor leads the capture
    std::vector<transfer_t> transfers;
    // One line per transfer the dissector claimed: its number, summaries,
    // junk, which transfer completed a part, block, CRC verdicts.
    std::vector<std::string> expected;
};

const bytes_t request = frame(0x0042, {0x01});
// 51 bytes in all: 2 sync, 4 length, 2 command, 1 status, 40 data and 2 checksum. The split case
// cuts it after 5 bytes, inside the length field, and again after 30.
const bytes_t long_answer = sim::make_response(0x0042, 0x01, bytes_t(40, 0x33));
// Followed by 11 22 33 44 55 66 it reads as a complete frame: command 0x2211, low byte first,
// status 0x33, one data byte 0x44 and the checksum 55 66, which is wrong.
const bytes_t stray = {0x1B, 0xFD, 0x04, 0x00, 0x00, 0x00};  // L = 4: swallows 12 bytes
// A sync pair whose frame (L = 64) never comes, received before the request
// left: the answer to the copy sent at the timer's expiry must not be
// swallowed by it.
const bytes_t stale_start = {0x1B, 0xFD, 0x40, 0x00, 0x00, 0x00, 0xAA, 0xBB, 0xCC, 0xDD};
// The length field, low byte first, is 0x7FFFFFFF, the largest signed 32-bit value. No such frame
// can arrive, so these six bytes must become junk instead of holding back the answer behind them.
const bytes_t unreceivable = {0x1B, 0xFD, 0xFF, 0xFF, 0xFF, 0x7F};

// In the expected lines '|' parts several values of one field. A rejected sync pair shows as two
// pieces of junk, its first byte and then the rest: 1b|fd04000000. A repeated request counts as a
// retransmission only until a positive answer has come; after that the same bytes are a new
// request. A repeated block keeps its number, so the train D1, D2, D2, D3 counts 0, 1, 1, 2.
const small_case_t small_cases[] = {
    {"FrameSplitAcrossTransfers",
     false,
     {{false, request},
      {true, bytes_t(long_answer.begin(), long_answer.begin() + 5)},
      {true, bytes_t(long_answer.begin() + 5, long_answer.begin() + 30)},
      {true, bytes_t(long_answer.begin() + 30, long_answer.end())}},
     {"1\tsent      0x0042    11 bytes\t\t\t\t1", "2\t\t\t4\t\t", "3\t\t\t4\t\t",
      "4\treceived  0x0042    51 bytes  status 0x01  positive\t\t\t\t1"}},
    {"WrongCrc",
     false,
     {{false, request}, {true, bad_crc(answer(0x0042, 0x01))}},
     {"1\tsent      0x0042    11 bytes\t\t\t\t1",
      "2\treceived  0x0042    11 bytes  status 0x01  checksum wrong\t\t\t\t0"}},
    {"JunkBetweenFrames",
     false,
     {{true, join({answer(0x0042, 0x00), {0x00, 0x11, 0x22}, answer(0x0042, 0x01)})}},
     {"1\treceived  0x0042    11 bytes  status 0x00  negative|received  0x0042    11 bytes  status 0x01  "
      "positive\t001122\t\t\t1|1"}},
    {"StraySyncPairSwallowsWhatFollows",
     false,
     {{true, join({stray, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, answer(0x0042, 0x01)})}},
     {"1\treceived  0x2211    12 bytes  status 0x33  checksum wrong|received  0x0042    11 bytes  status "
      "0x01  "
      "positive\t\t\t\t0|1"}},
    // What it swallowed holds a sync pair: the frame it took in is found.
    {"StraySyncPairThatSwallowedAFrameIsJunk",
     false,
     {{true, join({stray, answer(0x0042, 0x01)})}, {true, answer(0x0042, 0x01)}},
     {"1\treceived  0x0042    11 bytes  status 0x01  positive\t1b|fd04000000\t\t\t1",
      "2\treceived  0x0042    11 bytes  status 0x01  positive\t\t\t\t1"}},
    {"UnreceivableLengthIsJunk",
     false,
     {{true, join({unreceivable, answer(0x0042, 0x01)})}},
     {"1\treceived  0x0042    11 bytes  status 0x01  positive\t1b|fdffffff7f\t\t\t1"}},
    {"RetransmissionUntilAccepted",
     false,
     {{false, request},
      {true, answer(0x0042, 0x00)},
      {false, request},
      {true, answer(0x0042, 0x01)},
      {false, request}},
     {"1\tsent      0x0042    11 bytes\t\t\t\t1",
      "2\treceived  0x0042    11 bytes  status 0x00  negative\t\t\t\t1",
      "3\tsent      0x0042    11 bytes  retransmission 1\t\t\t\t1",
      "4\treceived  0x0042    11 bytes  status 0x01  positive\t\t\t\t1",
      "5\tsent      0x0042    11 bytes\t\t\t\t1"}},
    {"BlocksCountedThroughTheTrain",
     false,
     {{false, frame(0x00D1, {1})},
      {false, frame(0x00D2, {2})},
      {false, frame(0x00D2, {2})},
      {false, frame(0x00D3, {3})}},
     {"1\tsent      0x00d1    11 bytes\t\t\t0\t1", "2\tsent      0x00d2    11 bytes\t\t\t1\t1",
      "3\tsent      0x00d2    11 bytes  retransmission 1\t\t\t1\t1",
      "4\tsent      0x00d3    11 bytes\t\t\t2\t1"}},
    {"StaleSyncPairDroppedWhenTheTimerExpires",
     false,
     {{true, stale_start}, {false, request}, {false, request}, {true, answer(0x0042, 0x01)}},
     {"1\t\t\t\t\t", "2\tsent      0x0042    11 bytes\t\t\t\t1",
      "3\tsent      0x0042    11 bytes  retransmission 1\t1b|" +
          hex_of(bytes_t(stale_start.begin() + 1, stale_start.end())) + "\t\t\t1",
      "4\treceived  0x0042    11 bytes  status 0x01  positive\t\t\t\t1"}},
    {"IdentifiedDeviceClaimedFromItsFirstByte",
     true,
     {{true, join({{0x42}, answer(0x0042, 0x01)})}},
     {"1\treceived  0x0042    11 bytes  status 0x01  positive\t42\t\t\t1"}},
};

// Writes a submission and a completion for each transfer, in that order. The test's conversion
// from packet numbers to transfer numbers depends on exactly two records each, and on two more in
// front when the device is identified.
void write_small_capture(const std::string& path, const small_case_t& c) {
    velmo::tool::capture_file_writer_t file(path);
    usbmon_record_t r;
    r.bus = 1;
    r.device = 5;
    int32_t tick = 0;
    // Takes the record by value, so the time stamp is set on a copy and the caller can go on
    // changing its own. The stamps rise by 1000 microseconds from record to record, starting at
    // 1000.
    const auto put = [&](usbmon_record_t record) {
        record.microseconds = tick += 1000;
        file.write(record);
    };
    if (c.identified) {
        usbmon_record_t d = r;
        d.transfer_type = usbmon_record_t::control;
        d.endpoint = 0x80;
        d.has_setup = true;
        // The standard request for the 18-byte device descriptor. In the reply below, bytes 8 to
        // 11 are the vendor and product id, low byte first: 0x0483 and 0xF125.
        d.setup = {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 18, 0x00};
        d.length = 18;
        put(d);
        d.type = 'C';
        // The setup packet belongs to the submission alone; the completion brings the descriptor
        // bytes instead. Bus, device, endpoint and id stay as they were, which ties the two
        // records together.
        d.has_setup = false;
        d.setup = {};
        d.data = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x83, 0x04, 0x25, 0xF1, 0, 1, 0, 0, 0, 1};
        d.length = 18;
        put(d);
    }
    // OUT bytes in the submission, IN bytes in the completion, as usbmon has them.
    for (const transfer_t& t : c.transfers) {
        // The top bit of an endpoint address gives the direction: 0x81 is endpoint 1 towards the
        // host, 0x03 is endpoint 3 towards the device.
        r.endpoint = t.in ? 0x81 : 0x03;
        // Set once for both records, so the one without data still states the transfer's size.
        r.length = static_cast<uint32_t>(t.bytes.size());
        r.type = 'S';
        r.data = t.in ? bytes_t{} : t.bytes;
        put(r);
        r.type = 'C';
        r.data = t.in ? t.bytes : bytes_t{};
        put(r);
        // Raised only after both records are written, so that a submission and its completion
        // share an id and the next transfer gets another.
        ++r.id;
    }
}

class DissectorSmallTest : public testing::TestWithParam<small_case_t> {};

TEST_P(DissectorSmallTest, ShowsTheStreamAsTheLibraryCutsIt) {
    const temp_file_t capture("small.pcap", "");
    write_small_capture(capture.path(), GetParam());
    // The -2 makes tshark go through the capture twice. velmo.completed_in on an early part names
    // a later packet, which a single pass has not reached when it prints that part.
    const std::string fields =
        tshark(capture.path(),
               "-2 -Y velmo -T fields -E aggregator='|' -e frame.number -e velmo.summary -e velmo.junk "
               "-e velmo.completed_in -e velmo.block -e velmo.crc.good");
    // Packet numbers as transfer numbers: each transfer is two records.
    std::vector<std::string> lines;
    const int records_before = GetParam().identified ? 2 : 0;
    for (const std::string& line : lines_of(fields)) {
        std::vector<std::string> columns;
        std::istringstream in(line);
        for (std::string column; std::getline(in, column, '\t');) {
            columns.push_back(column);
        }
        // getline yields no column for an empty field at the end of a line, so a transfer without
        // a checksum verdict comes out short. The missing columns are put back as empty ones.
        columns.resize(6);
        for (const size_t numbered : {size_t{0}, size_t{3}}) {
            if (!columns[numbered].empty()) {
                // Packets 2n-1 and 2n belong to transfer n, so both give n: 7 and 8 become 4. With
                // a descriptor exchange in front, packet 4 gives (4 - 2 + 1) / 2 = 1. Columns 0
                // and 3 are the ones that hold packet numbers.
                columns[numbered] = std::to_string((std::stoi(columns[numbered]) - records_before + 1) / 2);
            }
        }
        std::string joined = columns[0];
        for (size_t i = 1; i < columns.size(); ++i) {
            joined += "\t" + columns[i];
        }
        lines.push_back(joined);
    }
    EXPECT_EQ(lines, GetParam().expected) << fields;
}

// Runs the same captures through the tool's own decoder, so a change to how the stream is cut has
// to be made in both places.
TEST_P(DissectorSmallTest, DecodeAgreesWithTheDissector) {
    const temp_file_t capture("small.pcap", "");
    write_small_capture(capture.path(), GetParam());
    const run_result_t decoded = run_velmo({"decode", capture.path()});
    EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
    EXPECT_EQ(trace_frames(decoded.out), dissected_frames(capture.path()));
}

INSTANTIATE_TEST_SUITE_P(Captures, DissectorSmallTest, testing::ValuesIn(small_cases), case_names::by_row);

}  // namespace
}  // namespace tool_test
