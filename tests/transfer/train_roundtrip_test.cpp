// SPDX-License-Identifier: MIT
// Whole trains through the shipped library to the simulated device, with
// firmware text written by HEX converters nobody here wrote.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "case_name.h"
#include "random_bytes.h"
#include "sim/libusb01/control.h"
#include "velmo_usb.h"

namespace velmo {
namespace {

using case_names::PrintTo;

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds deadline = 60s;
// Firmware reaches the device in whole pages of this size, the unused end filled with 0xFF.
constexpr uint32_t page = 256;

// Atomic so that the callback may count from a thread other than the test's.
std::atomic<int> errors_reported{0};

void VELMO_CALL count_error(int32_t, int32_t) { ++errors_reported; }

// The codes for first, middle and last block are consecutive, so 0x00D1 covers D1 to D3 for an
// image and 0x00C1 covers C1 to C3 for firmware.
bool is_block(uint16_t command, uint16_t first) { return command >= first && command <= first + 2; }

// A connection to a fresh simulated device for each test.
class roundtrip_fixture_t : public testing::Test {
protected:
    // The simulator and the error count are reset before connecting, so that nothing from an
    // earlier test is counted against this connection.
    void SetUp() override {
        sim::reset();
        errors_reported = 0;
        ASSERT_EQ(CreateDevice(nullptr, count_error), 0);
    }
    void TearDown() override { DestroyDevice(); }

    // The frames of count blocks (coded from first on) that the device got,
    // once all have arrived; other frames are left out.
    static std::vector<sim::received_frame_t> received_blocks(size_t count, uint16_t first) {
        // EXPECT is used because ASSERT cannot return from a function with a result. After a
        // timeout the blocks that did arrive are still returned, and the caller's own size check
        // stops the test.
        EXPECT_TRUE(sim::model().wait_for_frames(count, deadline)) << sim::model().frame_count() << " frames";
        std::vector<sim::received_frame_t> blocks;
        for (sim::received_frame_t& frame : sim::model().frames()) {
            EXPECT_TRUE(frame.checksum_ok);
            if (is_block(frame.command, first)) {
                blocks.push_back(std::move(frame));
            }
        }
        return blocks;
    }
};

class ImageRoundtripTest : public roundtrip_fixture_t, public testing::WithParamInterface<uint32_t> {};

TEST_P(ImageRoundtripTest, DeviceReassemblesTheImage) {
    const std::vector<uint8_t> image = test_data::random_bytes(GetParam(), GetParam());
    ASSERT_EQ(SetImageFull(image.data(), GetParam()), 0);
    const size_t count = (GetParam() + 1023) / 1024;
    const std::vector<sim::received_frame_t> blocks = received_blocks(count, 0x00D1);
    ASSERT_EQ(blocks.size(), count);
    EXPECT_EQ(sim::join_payloads(blocks), image);
}

INSTANTIATE_TEST_SUITE_P(sizes, ImageRoundtripTest, testing::Values(1U, 1024U, 1025U, 16U * 1024 + 7),
                         case_names::by_row);

// A rejected block is sent again; among the blocks the device accepted,
// each appears once and in order.
class RejectedBlockTest : public roundtrip_fixture_t {};

TEST_F(RejectedBlockTest, IsSentAgainAndTheAcceptedTrainStaysWhole) {
    constexpr size_t rejected = 2;
    for (size_t i = 0; i < rejected; ++i) {
        sim::model().push_policy(sim::policy_t::positive());
    }
    sim::model().push_policy(sim::policy_t::negative());
    const std::vector<uint8_t> image = test_data::random_bytes(5 * 1024 + 100, 5);
    ASSERT_EQ(SetImageFull(image.data(), static_cast<uint32_t>(image.size())), 0);
    std::vector<sim::received_frame_t> blocks = received_blocks(7, 0x00D1);
    ASSERT_EQ(blocks.size(), 7U);
    EXPECT_EQ(blocks[rejected].bytes, blocks[rejected + 1].bytes);
    blocks.erase(blocks.begin() + rejected);
    EXPECT_EQ(sim::join_payloads(blocks), image);
    EXPECT_EQ(errors_reported, 0);
}

// A converter's command line, given the binary's and the text's paths.
struct converter_t {
    const char* name;
    // A plain function pointer, so the lambdas assigned to it cannot capture anything.
    std::string (*command)(const std::string& in, const std::string& out);
};

// Each converter is optional: the build defines its path only when found.
std::vector<converter_t> converters() {
    std::vector<converter_t> found;
#ifdef VELMO_OBJCOPY
    // The path macro must expand to a string literal, as it is joined to its neighbours at compile
    // time. The single quotes keep paths with spaces as one shell argument.
    found.push_back({"objcopy", [](const std::string& in, const std::string& out) {
                         return "'" VELMO_OBJCOPY "' -I binary -O ihex '" + in + "' '" + out + "'";
                     }});
#endif
#ifdef VELMO_SREC_CAT
    found.push_back({"srec_cat", [](const std::string& in, const std::string& out) {
                         return "'" VELMO_SREC_CAT "' '" + in + "' -binary -o '" + out + "' -intel";
                     }});
#endif
    return found;
}

// Owns a fresh directory for as long as the object lives and removes it with its contents
// afterwards. An empty path means that creation failed, and the destructor then removes nothing.
struct temp_dir_t {
    temp_dir_t() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmo_hex_XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, so pattern itself holds the real path
        // afterwards.
        path = mkdtemp(pattern.data()) != nullptr ? pattern : "";
    }
    ~temp_dir_t() {
        if (!path.empty()) {
            std::filesystem::remove_all(path);
        }
    }
    std::string path;
};

// Writes the binary to a file, runs the converter on it through the shell and returns the text it
// wrote. A failure is recorded here and can give an empty string, which the caller must check for.
std::string hex_text_of(const std::vector<uint8_t>& binary, const converter_t& converter) {
    const temp_dir_t dir;
    if (dir.path.empty()) {
        ADD_FAILURE() << "no temporary directory";
        return {};
    }
    const std::string in = dir.path + "/firmware.bin";
    const std::string out = dir.path + "/firmware.hex";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the converter opens the file.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(binary.data()), static_cast<std::streamsize>(binary.size()));
    EXPECT_EQ(std::system(converter.command(in, out).c_str()), 0) << converter.command(in, out);
    std::ifstream text(out, std::ios::binary);
    // The text is read into the result before dir goes out of scope and deletes the file.
    return std::string(std::istreambuf_iterator<char>(text), {});
}

struct firmware_case_t {
    converter_t converter;
    uint32_t size;

    // Joins converter and size, as in objcopy_4097, so that rows sharing a converter stay
    // distinct.
    std::string name() const { return std::string(converter.name) + "_" + std::to_string(size); }
};

class FirmwareRoundtripTest : public roundtrip_fixture_t,
                              public testing::WithParamInterface<firmware_case_t> {};

TEST_P(FirmwareRoundtripTest, DeviceReassemblesTheBinaryPaddedToPages) {
    std::vector<uint8_t> binary = test_data::random_bytes(GetParam().size, GetParam().size);
    // A trailing 0xFF would look unloaded and shorten the train.
    binary.back() = 0x5A;
    const std::string text = hex_text_of(binary, GetParam().converter);
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(SetFirmware(text.data(), static_cast<uint32_t>(text.size())), 0);
    std::vector<uint8_t> expected = binary;
    expected.resize((binary.size() + page - 1) / page * page, 0xFF);
    const size_t count = (expected.size() + 1023) / 1024;
    const std::vector<sim::received_frame_t> blocks = received_blocks(count, 0x00C1);
    ASSERT_EQ(blocks.size(), count);
    EXPECT_EQ(sim::join_payloads(blocks), expected);
}

std::vector<firmware_case_t> firmware_cases() {
    std::vector<firmware_case_t> cases;
    for (const converter_t& converter : converters()) {
        // The last two sizes go past 64 KiB, where a 16-bit record address no longer suffices and
        // the converters must write upper address records.
        for (uint32_t size : {1U, 1000U, 4097U, 70001U, 131072U}) {
            cases.push_back({converter, size});
        }
    }
    return cases;
}

// With no converter found the case list is empty, and GoogleTest would report the suite as a
// failure without this line.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FirmwareRoundtripTest);
INSTANTIATE_TEST_SUITE_P(converted, FirmwareRoundtripTest, testing::ValuesIn(firmware_cases()),
                         case_names::by_row);

}  // namespace
}  // namespace velmo
