// SPDX-License-Identifier: MIT
// Every subcommand end to end against the simulated device: its output and
// exit code on success and in each failure category.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "case_name.h"
#include "tool/tool_runner.h"

namespace tool_test {
namespace {

using case_names::PrintTo;

// What must appear in each stream; an empty expectation is not looked at.
struct outcome_case_t {
    // Names the row in the test's output, so it should tell which behaviour broke.
    const char* name;
    std::vector<std::string> args;
    // Compared exactly, also in rows where both streams are left open, such as
    // raw_without_direction.
    int exit_code;
    std::string out;
    std::string err;
};

const std::string sample = VELMO_SAMPLE_FIRMWARE;

// Some limits follow from the arguments. One BYTE on the command line leaves 1192 - 1 = 1191 for
// the data file, and 16383 blocks of 1024 make the 16776192 bytes an image may hold. Three raw
// bytes need 29 zeros to reach 32. The endless inputs to send and image run with the device absent
// and still expect 65 rather than 69: the input is judged before the device is looked for. With
// refuse=3 two blocks are through, and with unplug=4 four are, so the failure is told at block 3
// and block 5.
const outcome_case_t outcome_cases[] = {
    // The command line itself.
    {"version", {"--version"}, 0, "velmo " VELMO_VERSION "\nlibrary: velmo_usb " VELMO_VERSION " (", ""},
    {"version_names_the_libusb_loaded", {"--version"}, 0, "\nlibusb 0.1: ", ""},
    {"help_lists_the_exit_codes", {"--help"}, 0, "  77    permission", ""},
    {"no_subcommand", {}, 64, "", "velmo: A subcommand is required"},
    {"unknown_subcommand",
     {"--simulate-faults", "delay=1", "frobnicate"},
     64,
     "",
     "velmo: unknown subcommand 'frobnicate'"},
    {"parser_errors_say_who_speaks", {"send"}, 64, "", "velmo: CMD is required"},
    {"timeout_zero_in_words",
     {"--simulate", "send", "0x42", "--timeout", "0"},
     64,
     "",
     "velmo: --timeout: '0' is not a number of seconds above 0 and at most 86400\n"},
    {"repeat_out_of_range",
     {"--simulate", "send", "0x42", "--repeat", "0"},
     64,
     "",
     "'0' is not a whole number from 1 to 1000000"},
    {"unknown_option", {"list", "--bogus"}, 64, "", "--bogus"},
    {"unknown_fault", {"--simulate-faults", "wobble", "list"}, 64, "", "unknown fault 'wobble'"},
    {"fault_without_count", {"--simulate-faults", "silence=", "list"}, 64, "", "needs a whole number"},

    {"capture_cannot_be_created",
     {"--capture", "/nonexistent/run.pcap", "--simulate", "send", "0x42"},
     73,
     "",
     "velmo: --capture: cannot create /nonexistent/run.pcap: No such file or directory\n"},

    // list
    {"list", {"--simulate", "list"}, 0, "* 001/002  1-1   VELMO-SIM-0001  usable", ""},
    // The device the library would open decides the exit code.
    {"list_denied",
     {"--simulate-faults", "denied", "list"},
     77,
     "permission denied; install the udev rules",
     "the device the library opens (001/002) is not usable: permission denied"},
    {"list_busy",
     {"--simulate-faults", "busy", "list"},
     69,
     "busy: another program holds its interface",
     "not usable: busy"},
    {"list_absent", {"--simulate-faults", "absent", "list"}, 69, "", "no device 0483:f125 found"},

    // send, and opening in general
    {"send", {"--simulate", "send", "0x42", "01", "fe"}, 0, "command 0x0042 status 0x01, 2 data bytes", ""},
    {"send_echoes_the_payload", {"--simulate", "send", "42", "76", "65"}, 0, "76 65  ", ""},
    {"send_after_the_subcommand", {"send", "0x42", "--simulate"}, 0, "command 0x0042 status 0x01", ""},
    {"send_repeat", {"--simulate", "send", "--repeat", "5", "0x42"}, 0, "5 round trips: min ", ""},
    {"send_bad_byte", {"--simulate", "send", "0x42", "zz"}, 64, "", "'zz' is not a byte in hex"},
    {"send_bad_command", {"--simulate", "send", "0x10000"}, 64, "", "is not a command word"},
    {"send_payload_too_large",
     {"--simulate", "send", "0x42", "--data-file", sample},
     65,
     "",
     ": more than 1192 bytes, the most it may hold: a command payload holds at most 1192 bytes"},
    {"send_missing_data_file",
     {"--simulate", "send", "0x42", "--data-file", "/nonexistent/x"},
     66,
     "",
     "cannot read /nonexistent/x"},
    // An endless input is refused once it passed the limit, not read whole.
    {"send_data_file_endless",
     {"--simulate-faults", "absent", "send", "0x42", "01", "--data-file", "/dev/zero"},
     65,
     "",
     "velmo: /dev/zero: more than 1191 bytes, the most it may hold: a command payload holds at most 1192 "
     "bytes, with the BYTEs before it\n"},
    {"send_no_device", {"--simulate-faults", "absent", "send", "0x42"}, 69, "", "no device 0483:f125 found"},
    {"send_denied",
     {"--simulate-faults", "denied", "send", "0x42"},
     77,
     "",
     "found at bus 1 device 2 but it cannot be opened: permission denied; install the udev rules (`velmo "
     "udev-rules`)"},
    {"send_busy", {"--simulate-faults", "busy", "send", "0x42"}, 69, "", "another program holds it"},
    {"send_timed_out",
     {"--simulate-faults", "silence=1", "send", "--timeout", "0.3", "0x42"},
     75,
     "",
     "no answer to command 0x0042 within 300 ms"},
    {"send_rejected",
     {"--simulate-faults", "refuse=1", "send", "0x42"},
     74,
     "",
     "ERR_RESPONSE_REJECTED (-104)"},
    {"send_device_gone", {"--simulate-faults", "unplug=0", "send", "0x42"}, 74, "", "ENODEV (-19)"},
    {"send_through_faults",
     {"--simulate-faults", "corrupt=1,junk=1", "send", "0x42"},
     74,
     "",
     "ERR_RESPONSE_REJECTED"},
    {"send_through_recoverable_faults",
     {"--simulate-faults", "reject=2,junk=2,delay=5", "send", "--repeat", "3", "0x42", "07"},
     0,
     "3 round trips",
     ""},

    // image and flash
    {"image_missing_file", {"--simulate", "image", "/nonexistent/image.bin"}, 66, "", "cannot read"},
    {"image_of_a_directory", {"--simulate", "image", "/"}, 66, "", "velmo: cannot read /: Is a directory\n"},
    {"image_endless",
     {"--simulate-faults", "absent", "image", "/dev/zero"},
     65,
     "",
     "velmo: /dev/zero: more than 16776192 bytes, the most it may hold: the request queue holds 16383 "
     "blocks of 1024\n"},
    {"image_from_stdin",
     {"--simulate", "image", "-"},
     65,
     "",
     "velmo: -: the file is empty: nothing to send\n"},
    {"hex_info_endless", {"hex-info", "/dev/zero"}, 65, "", "velmo: /dev/zero: more than 16777216 bytes"},
    {"flash", {"--simulate", "flash", sample}, 0, "firmware: every block acknowledged", ""},
    {"flash_dry_run_needs_no_device",
     {"flash", "--dry-run", sample},
     0,
     "blocks: 20 of up to 1024 bytes",
     ""},
    {"flash_rejected",
     {"--simulate-faults", "refuse=3", "flash", sample},
     74,
     "firmware: 2 of 20 blocks",
     "firmware: rejected at block 3 of 20: ERR_RESPONSE_REJECTED (-104)"},
    {"flash_timed_out",
     {"--simulate-faults", "silence=1", "flash", "--timeout", "0.3", sample},
     75,
     "firmware: 0 of 20 blocks",
     "timed out: no answer to block 1 of 20 within 300 ms"},
    {"flash_device_gone",
     {"--simulate-faults", "unplug=4", "flash", sample},
     74,
     "",
     "failed at block 5 of 20: ENODEV"},

    // raw
    {"raw_write",
     {"--simulate", "raw", "write", "01", "02", "03"},
     0,
     "wrote 3 bytes, then 29 zero bytes up to a multiple of 32, as a second transfer\n",
     ""},
    {"raw_read_more_than_loses_nothing",
     {"--simulate", "raw", "read", "16385"},
     64,
     "",
     "'16385' is not a whole number from 1 to 16384"},
    {"raw_read_says_it_waits",
     {"--simulate-faults", "unplug=0", "raw", "read", "16"},
     74,
     "",
     "velmo: waiting up to 5 s for the device to send on endpoint 0x81 (the simulated device sends nothing "
     "unasked)\n"},
    {"raw_read_device_gone",
     {"--simulate-faults", "unplug=0", "raw", "read", "16"},
     74,
     "",
     "GetData failed: ENODEV"},
    {"raw_without_direction", {"--simulate", "raw"}, 64, "", ""},

    // udev-rules
    {"udev_rules", {"udev-rules"}, 0, "TAG+=\"uaccess\"", ""},
    {"udev_rules_quiet", {"-q", "udev-rules"}, 0, "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"0483\"", ""},
};

// Adds nothing to the gtest base: a row carries all that its run needs, and each test starts the
// tool anew.
class OutcomeTest : public testing::TestWithParam<outcome_case_t> {};

TEST_P(OutcomeTest, PrintsAndExitsAsExpected) {
    const outcome_case_t& row = GetParam();
    const run_result_t result = run_velmo(row.args);
    // A mismatch prints stderr, since the tool's own message usually explains an unexpected code.
    EXPECT_EQ(result.exit_code, row.exit_code) << "stderr: " << result.err;
    // Looks for a part of the stream, so text that varies, such as round-trip times, can be left
    // out of a row. Searching for an empty string succeeds at position 0, which is what makes an
    // empty expectation pass.
    EXPECT_NE(result.out.find(row.out), std::string::npos) << "stdout: " << result.out;
    // Checked for successful rows as well, but there the expectation is empty, so a warning beside
    // a good result would go unnoticed here. The tests further down compare whole streams where
    // that matters.
    EXPECT_NE(result.err.find(row.err), std::string::npos) << "stderr: " << result.err;
}

INSTANTIATE_TEST_SUITE_P(subcommands, OutcomeTest, testing::ValuesIn(outcome_cases), case_names::by_row);

// Messages on stderr, results on stdout: a failure prints nothing where a
// script reads results, and -q leaves only the results.
TEST(ToolStreamsTest, AFailureLeavesStdoutEmpty) {
    const run_result_t result = run_velmo({"--simulate-faults", "absent", "send", "0x42"});
    EXPECT_EQ(result.out, "");
    // Compared whole, unlike in the table: the message must be the single line on stderr, with its
    // hint and line feed.
    EXPECT_EQ(result.err,
              "velmo: no device 0483:f125 found; is it plugged in? (`velmo list` shows the bus)\n");
}

// The advice fits where the rules are: installed, it says where; else how,
// with commands that work through sudo as they stand.
TEST(ToolStreamsTest, UdevRulesAdviceFitsTheMachine) {
    // Without -q the command also prints advice on stderr, and what it says depends on the machine
    // the test runs on. The test therefore looks for the rules file itself and then expects the
    // advice that fits.
    const run_result_t result = run_velmo({"udev-rules"});
    // Fatal, as the advice means little if the command failed.
    ASSERT_EQ(result.exit_code, 0);
    std::string installed;
    for (const char* place : {"/usr/lib/udev/rules.d/60-velmo.rules", "/lib/udev/rules.d/60-velmo.rules",
                              "/etc/udev/rules.d/60-velmo.rules"}) {
        // Keeps the first place that exists, so with copies in several directories the order of
        // this list decides which path the advice is expected to name.
        if (installed.empty() && std::filesystem::exists(place)) {
            installed = place;
        }
    }
    if (!installed.empty()) {
        EXPECT_NE(result.err.find("Installed already: " + installed), std::string::npos) << result.err;
        // On a machine with the rules in place the test ends here, and the installing commands
        // below are not checked.
        return;
    }
    // The advice must give the tool's absolute path with symbolic links resolved, so that the
    // command works from any directory and without the tool being on PATH. canonical() throws if
    // VELMO_TOOL does not exist. Both command lines are matched as one string, so their order and
    // indentation count: the rules are written first and reloaded after.
    EXPECT_NE(result.err.find("  " + std::filesystem::canonical(VELMO_TOOL).string() +
                              " udev-rules -q | sudo tee /etc/udev/rules.d/60-velmo.rules >/dev/null\n"
                              "  sudo udevadm control --reload-rules\n"),
              std::string::npos)
        << result.err;
    // The other branch's kind of advice must be absent when no rules file was found.
    EXPECT_EQ(result.err.find("installs this already"), std::string::npos) << result.err;
}

// The output of -q is meant to be piped straight into a rules file, as the advice shows, so
// nothing else may be printed on either stream.
TEST(ToolStreamsTest, QuietUdevRulesPrintOnlyTheFile) {
    const run_result_t result = run_velmo({"-q", "udev-rules"});
    EXPECT_EQ(result.err, "");
    // The rules must not open the device to every user of the machine; the udev_rules row of the
    // table expects the uaccess tag instead.
    EXPECT_EQ(result.out.find("MODE=\"0666\""), std::string::npos);
    // rfind with position 0 can match at the very start alone, so this tests for a prefix: no line
    // may come before the header comment.
    EXPECT_EQ(result.out.rfind("# velmo USB bulk device 0483:f125.", 0), 0U) << result.out;
}

// The lines of a -vv trace without their time column.
std::vector<std::string> traced_frames(const std::string& err) {
    // Gives the frames in the order they were printed. Times differ from run to run, so they are
    // cut off to let the tests compare the list exactly.
    std::vector<std::string> lines;
    for (size_t at = 0; at < err.size();) {
        const size_t end = err.find('\n', at);
        // For a last line without a line feed, end is npos and the length far too large; substr
        // then stops at the end of the string.
        const std::string line = err.substr(at, end - at);
        // The mark is five characters long: a space, ms and two spaces. What follows it is the
        // frame's description. Lines without it, such as error messages, are dropped, so a test
        // that cares about them has to look at stderr itself.
        const size_t ms = line.find(" ms  ");
        if (ms != std::string::npos) {
            lines.push_back(line.substr(ms + 5));
        }
        // npos + 1 wraps round to 0, which would start over at the first line for ever; a missing
        // line feed therefore has to end the loop explicitly.
        at = end == std::string::npos ? err.size() : end + 1;
    }
    return lines;
}

TEST(ToolTraceTest, VeryVerbosePrintsEveryFrameAndItsRetransmissions) {
    // The second frame is rejected, so the library sends it again at once.
    const run_result_t result =
        run_velmo({"--simulate-faults", "reject=2", "-vv", "send", "--repeat", "2", "0x42", "01"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // Two round trips take three sent frames, as the second is answered negatively and goes out
    // again. One payload byte makes 11 bytes. The positive answer has 12, with a status and the
    // echoed byte; the negative one has 11, being without data. The list must match as a whole, so
    // an extra or missing frame fails.
    EXPECT_EQ(traced_frames(result.err), (std::vector<std::string>{
                                             "sent      0x0042    11 bytes",
                                             "received  0x0042    12 bytes  status 0x01  positive",
                                             "sent      0x0042    11 bytes",
                                             "received  0x0042    11 bytes  status 0x00  negative",
                                             "sent      0x0042    11 bytes  retransmission 1",
                                             "received  0x0042    12 bytes  status 0x01  positive",
                                         }))
        << result.err;
}

TEST(ToolTraceTest, AWrongChecksumIsToldFromANegativeAnswer) {
    // Without --repeat and payload there is a single command frame of 10 bytes, which makes each
    // further one in the trace a retransmission.
    const run_result_t result = run_velmo({"--simulate-faults", "corrupt=1", "-vv", "send", "0x42"});
    // The frame goes out three times in all, and after the third bad answer the command fails.
    EXPECT_EQ(result.exit_code, 74);
    // The status byte reads 0x01 here, as in a positive answer, but the trace must judge the
    // checksum first and say so. A negative answer, in contrast, shows status 0x00.
    EXPECT_EQ(traced_frames(result.err), (std::vector<std::string>{
                                             "sent      0x0042    10 bytes",
                                             "received  0x0042    11 bytes  status 0x01  checksum wrong",
                                             "sent      0x0042    10 bytes  retransmission 1",
                                             "received  0x0042    11 bytes  status 0x01  checksum wrong",
                                             "sent      0x0042    10 bytes  retransmission 2",
                                             "received  0x0042    11 bytes  status 0x01  checksum wrong",
                                         }))
        << result.err;
}

TEST(ToolTraceTest, OneVTellsErrorsTheLibraryOutlivesAndNoFrames) {
    // The lost frame goes out again when its timer expires.
    const run_result_t result = run_velmo({"-v", "--simulate-faults", "write-timeout=1", "send", "0x42"});
    // The fault is survived, so the exit code stays 0 even though an error is printed.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Compared whole, which also proves that a single -v prints no frames: their lines would stand
    // beside this one.
    EXPECT_EQ(result.err,
              "velmo: device write: ETIMEDOUT (-110): the transfer timed out: the device did not take or "
              "send data in time; the library goes on\n");
    // The same fault without -v: the command succeeds again, and the error that was overcome must
    // leave no trace on stderr.
    const run_result_t quiet = run_velmo({"--simulate-faults", "write-timeout=1", "send", "0x42"});
    EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
}

}  // namespace
}  // namespace tool_test
