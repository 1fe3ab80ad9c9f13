// SPDX-License-Identifier: MIT
// hex-info and flash --dry-run: a broken file is reported as FILE:LINE:
// reason, one row per kind of fault; a good one by its extent and blocks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "case_name.h"
#include "tool/tool_runner.h"
#include "transfer/hex_image.h"

namespace tool_test {
namespace {

using case_names::PrintTo;

// A well-formed record: byte count 03, address 0x0030, type 00, data 02 33 7a, checksum 1e. The
// bytes before the checksum add up to 0xe2, and 0x100 - 0xe2 = 0x1e. Both tables below build their
// text from it during static initialization, so it has to stay defined above them.
const std::string good = ":0300300002337A1E\n";

struct broken_case_t {
    const char* name;
    std::string text;
    std::string message;  // after "velmo: FILE:"
};

const broken_case_t broken_cases[] = {
    {"checksum_mismatch", good + ":0300300002337A1F\n",
     "2: checksum mismatch: the record says 0x1f, its bytes need 0x1e"},
    {"bad_character", good + good + ":0300300002G37A1E\n",
     "3: bad character 'G' at column 12 (a hex digit was expected)"},
    {"control_character",
     ":03003000\x01"
     "2337A1E\n",
     "1: bad character byte 0x01 at column 10 (a hex digit was expected)"},
    {"data_beyond_128_kib", ":020000040002F8\n:0100000001FE\n",
     "2: data beyond 128 KiB: a record of 1 bytes at image offset 0x20000 does not fit below 0x20000"},
    {"record_too_short", ":0300300002337A\r\n",
     "1: record too short: byte count 3 needs 16 hex digits after the ':', the line has 14"},
    {"line_too_long", good + ":00000001FF" + std::string(600, ' ') + "\n",
     "2: line too long: more than 530 characters with its line feed"},
    {"empty_line", good + "\n", "2: empty line (every line must be a record starting with ':')"},
    {"no_colon", "0300300002337A1E\n", "1: line does not start with ':' but with '0'"},
    {"address_record_of_one_byte", ":0100000410EB\n",
     "1: address record of type 0x04 with byte count 1 (must be 2)"},
};

class HexInfoBrokenTest : public testing::TestWithParam<broken_case_t> {};

TEST_P(HexInfoBrokenTest, NamesFileLineAndReason) {
    const temp_file_t file("firmware.hex", GetParam().text);
    for (const auto& args : {std::vector<std::string>{"hex-info", file.path()},
                             std::vector<std::string>{"flash", "--dry-run", file.path()}}) {
        const run_result_t result = run_velmo(args);
        EXPECT_EQ(result.exit_code, 65) << args[0];
        // The whole of stderr is compared, so a second message fails the row. The text of
        // checksum_mismatch has no end-of-file record either, yet the warning about that must not
        // join the fault.
        EXPECT_EQ(result.err, "velmo: " + file.path() + ":" + GetParam().message + "\n") << args[0];
        EXPECT_EQ(result.out, "") << args[0];
    }
}

INSTANTIATE_TEST_SUITE_P(broken_files, HexInfoBrokenTest, testing::ValuesIn(broken_cases),
                         case_names::by_row);

TEST(HexInfoTest, AGoodFileByExtentBlocksAndCodes) {
    const temp_file_t file("firmware.hex", good + ":00000001FF\n");
    const run_result_t result = run_velmo({"hex-info", file.path()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Three bytes from 0x30 end at 0x33, the first address past the data. What is sent still
    // starts at 0 and runs on to 0x100; these 256 bytes fit one block, which carries the code c1.
    EXPECT_EQ(result.out, file.path() +
                              ": valid Intel HEX\n"
                              "data: 0x00030 to 0x00033\n"
                              "sent: 0x00000 to 0x00100 (256 bytes)\n"
                              "blocks: 1 of up to 1024 bytes\n"
                              "codes: c1\n");
}

TEST(HexInfoTest, TheSampleFirmware) {
    const run_result_t result = run_velmo({"hex-info", VELMO_SAMPLE_FIRMWARE});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The codes account for each block: 1 + 18 + 1 = 20. A search is enough here, as the lines
    // before these hold the path and the extent.
    EXPECT_NE(result.out.find("blocks: 20 of up to 1024 bytes\ncodes: c1, 18 x c2, c3\n"), std::string::npos)
        << result.out;
}

// A file cut short: the loader refuses a record cut off, and a file that
// lacks its end-of-file record is told, with its name; one that holds no
// data has nothing to send. A file that the loader takes but srec_cat reads
// otherwise is refused too, and srec_cat is the oracle of the whole table.
struct file_case_t {
    const char* name;
    std::string text;
    // Zero does not imply an empty stderr: a file that merely lacks its end-of-file record is
    // accepted with a warning.
    int exit_code;
    std::string err;  // all of stderr, FILE standing for the file's path
};

const std::string end_record = ":00000001FF\n";
// On its own this warning leaves the exit code at 0. For an empty file it is printed first and the
// nothing_to_send error follows.
const std::string no_end_warning =
    "velmo: warning: FILE: no end-of-file record (:00000001FF): the file may be cut short\n";
const std::string nothing_to_send =
    "velmo: FILE: nothing to send: no data record holds a byte other than 0xff\n";

// The padding row passes a length of 5 because the string would otherwise end at its first NUL.
// Cutting good to 11 characters leaves the ':' and 10 digits, and cutting it to 9 leaves 8. The
// overlap differs in the third byte, at 0x30 + 2 = 0x32. With CR alone, the record takes columns 1
// to 17 and the CR column 18, so the next ':' is at 19. The segment base 0x1000 times 16 and the
// linear base 1 shifted by 16 bits both give 0x10000.
const file_case_t file_cases[] = {
    {"whole", good + end_record, 0, ""},
    {"padding_after_the_last_line_feed", good + end_record + std::string("\0\0 \r\t", 5), 0, ""},
    {"cut_inside_a_record", good + good.substr(0, 11), 65,
     "velmo: FILE:2: record too short: byte count 3 needs 16 hex digits after the ':', the line has 10\n"},
    {"last_record_without_line_feed", good + ":00000001FF", 0, ""},
    {"cut_inside_the_first_record", good.substr(0, 9), 65,
     "velmo: FILE:1: record too short: byte count 3 needs 16 hex digits after the ':', the line has 8\n"},
    {"no_end_of_file_record", good, 0, no_end_warning},
    {"no_data", end_record, 65, nothing_to_send},
    {"data_after_the_end_record", good + end_record + ":03003000AABBCC9C\n", 65,
     "velmo: FILE:3: data after the end-of-file record of line 2 (two files joined?); --as-loaded loads it "
     "as "
     "the library does\n"},
    {"overlap_with_other_bytes", good + ":0300300002337B1D\n" + end_record, 65,
     "velmo: FILE:2: overlaps line 1: the byte at 0x00032 was 0x7a there, 0x7b here (a file laid over "
     "another?); --as-loaded takes the later bytes as the library does\n"},
    {"overlap_with_the_same_bytes", good + good + end_record, 0, ""},
    {"lines_ended_by_cr_alone", ":0300300002337A1E\r:00000001FF\r", 65,
     "velmo: FILE:1: text after the last record: ':' at column 19 (do its lines end in CR alone?)\n"},
    {"segment_base", ":020000021000EC\n" + good + end_record, 0, ""},
    {"linear_base", ":020000040001F9\n" + good + end_record, 0, ""},
    {"empty", "", 65, no_end_warning + nothing_to_send},
};

std::string with_path(std::string text, const std::string& path) {
    // The search resumes behind the inserted path, so a path that itself contains FILE is not
    // replaced again and the loop ends. The row for the empty file has two places to fill in.
    for (size_t at = text.find("FILE"); at != std::string::npos; at = text.find("FILE", at + path.size())) {
        text.replace(at, 4, path);
    }
    return text;
}

class HexFileCheckTest : public testing::TestWithParam<file_case_t> {};

// hex-info judges the file, and flash sends nothing it refuses.
TEST_P(HexFileCheckTest, JudgesTheWholeFile) {
    const file_case_t& row = GetParam();
    const temp_file_t file("firmware.hex", row.text);
    // Here flash runs without --dry-run against the simulated device, with -q so that stderr holds
    // nothing but the messages compared below.
    for (const auto& args : {std::vector<std::string>{"hex-info", file.path()},
                             std::vector<std::string>{"--simulate", "-q", "flash", file.path()}}) {
        const run_result_t result = run_velmo(args);
        EXPECT_EQ(result.exit_code, row.exit_code) << args[0] << ": " << result.err;
        EXPECT_EQ(result.err, with_path(row.err, file.path())) << args[0];
        // Accepted files are left out, since the two commands do not print the same results for
        // them.
        if (row.exit_code != 0) {
            EXPECT_EQ(result.out, "") << args[0];
        }
    }
}

// Walks the directories of PATH in order and returns the first executable srec_cat, or an empty
// string, on which the caller skips its test. An unset PATH is searched as an empty one.
std::string srec_cat_path() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (access((dir + "/srec_cat").c_str(), X_OK) == 0) {
            return dir + "/srec_cat";
        }
    }
    return {};
}

// The image the library's loader makes of text, as SetFirmware sends it.
std::string loaded_image(const std::string& text) {
    // Bytes that no record covers must read as 0xff, the value srec_cat is told to fill with;
    // otherwise the two images would differ in each gap. The loader writes into this buffer, so it
    // has to outlive the loader.
    std::string image(velmo::hex_image_t::image_size, '\xff');
    velmo::hex_image_t loader(reinterpret_cast<uint8_t*>(image.data()));
    // A refused text gives an empty string, which cannot be mistaken for a loaded image of full
    // size.
    return loader.load(text.data(), static_cast<uint32_t>(text.size())) ? image : std::string();
}

// What the tool accepts, srec_cat reads too, into the bytes the library
// sends: the tool never passes a file that two readers read apart.
TEST_P(HexFileCheckTest, AcceptsOnlyWhatSrecCatReadsAsTheLibraryDoes) {
    const std::string srec_cat = srec_cat_path();
    if (srec_cat.empty()) {
        GTEST_SKIP() << "srec_cat (srecord) is not installed";
    }
    const file_case_t& row = GetParam();
    const temp_file_t file("firmware.hex", row.text);
    const std::string binary = file.path() + ".bin";
    // Filling from 0 up to 0x20000, end excluded, makes srec_cat write a full image, so that it
    // can be compared with the loader's byte for byte.
    const run_result_t oracle = run_program(
        {srec_cat, file.path(), "-intel", "-fill", "0xFF", "0", "0x20000", "-o", binary, "-binary"});
    std::ifstream in(binary, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string read_by_srec_cat((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
    // The exit code has to be checked too: if srec_cat and the loader both refuse a text, both
    // strings can be empty and would compare equal.
    const bool read_alike = oracle.exit_code == 0 && read_by_srec_cat == loaded_image(row.text);
    const run_result_t tool = run_velmo({"hex-info", file.path()});
    if (tool.exit_code == 0) {
        EXPECT_TRUE(read_alike) << "srec_cat: " << oracle.err;
    }
    // Where they part, the tool refuses; where they agree it refuses only
    // a file with nothing to send.
    EXPECT_EQ(tool.exit_code == 0, read_alike && row.err.find("nothing to send") == std::string::npos)
        << oracle.err << tool.err;
}

// The library's own reading, asked for: loaded and sent as SetFirmware would.
TEST(HexFileCheckTest, AsLoadedTakesWhatTheLibraryTakes) {
    // These are the texts of data_after_the_end_record and overlap_with_other_bytes, which the
    // table expects to be refused with 65 when the option is absent.
    for (const std::string& text :
         {good + end_record + ":03003000AABBCC9C\n", good + ":0300300002337B1D\n" + end_record}) {
        const temp_file_t file("firmware.hex", text);
        const run_result_t info = run_velmo({"hex-info", "--as-loaded", file.path()});
        EXPECT_EQ(info.exit_code, 0) << info.err;
        const run_result_t flash = run_velmo({"--simulate", "-q", "flash", "--as-loaded", file.path()});
        EXPECT_EQ(flash.exit_code, 0) << flash.err;
    }
}

// The sample cut as a download cut short would leave it: inside the record
// on line 69.
TEST(HexFileCheckTest, TheSampleCutShortIsRefusedAtItsLastLine) {
    std::ifstream sample(VELMO_SAMPLE_FIRMWARE, std::ios::binary);
    std::string text(3000, '\0');
    sample.read(text.data(), 3000);
    const temp_file_t file("truncated.hex", text);
    for (const auto& args : {std::vector<std::string>{"hex-info", file.path()},
                             std::vector<std::string>{"--simulate", "flash", file.path()}}) {
        const run_result_t result = run_velmo(args);
        EXPECT_EQ(result.exit_code, 65) << args[0];
        EXPECT_EQ(result.err,
                  "velmo: " + file.path() +
                      ":69: record too short: byte count 16 needs 42 hex digits after the ':', the "
                      "line has 35\n")
            << args[0];
        EXPECT_EQ(result.out, "") << args[0];
    }
}

// Each row runs through both TEST_P bodies of this fixture, so a new row must hold for srec_cat's
// reading as well as for the tool's messages.
INSTANTIATE_TEST_SUITE_P(Files, HexFileCheckTest, testing::ValuesIn(file_cases), case_names::by_row);

TEST(HexInfoTest, AMissingFileCannotBeRead) {
    const run_result_t result = run_velmo({"hex-info", "/nonexistent/firmware.hex"});
    // A file that cannot be opened has its own code, apart from the 65 of a file whose contents
    // are refused.
    EXPECT_EQ(result.exit_code, 66);
    EXPECT_EQ(result.err, "velmo: cannot read /nonexistent/firmware.hex: No such file or directory\n");
}

}  // namespace
}  // namespace tool_test
