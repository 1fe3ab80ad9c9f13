// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "case_name.h"
#include "transfer/block_frame.h"
#include "transfer/hex_text.h"
#include "transfer/queue_fixture.h"
#include "transfer/transfer.h"
#include "velmo_usb.h"

namespace velmo {
namespace {

using case_names::PrintTo;

using block_frame::run_t;

// 0x20000 bytes, which is 512 pages of 256 bytes or 128 blocks of 1024.
constexpr uint32_t staging_size = 131072;
// Differs from the 0xFF of bytes that no record loads, so a fill running past the staging area
// shows as well.
constexpr uint8_t canary = 0xA5;
constexpr uint32_t canary_count = 64;

// Three bytes, 02 33 7A, at address 0x0030, then the end record. The bytes before the checksum add
// up to 0xE2, and 0x100 - 0xE2 gives the checksum 0x1E.
const std::string worked_text = ":0300300002337A1E\n:00000001FF\n";

// The text in a buffer of exactly its size, so that any read past its end
// trips the address sanitizer. The loader works in staging itself, so after
// a load every byte is either loaded or 0xFF, canaries past the image show
// a write beyond it.
class firmware_fixture_t : public queue_fixture_t {
protected:
    int32_t upload(const std::string& text) {
        const std::unique_ptr<char[]> exact(new char[text.size()]);
        text.copy(exact.get(), text.size());
        return upload_firmware(staging.data(), exact.get(), static_cast<uint32_t>(text.size()),
                               request_queue());
    }

    // The image part starts as canaries too, not as 0xFF, so the test of the unsent bytes proves
    // that the loader itself filled them.
    std::vector<uint8_t> staging = std::vector<uint8_t>(staging_size + canary_count, canary);
};

// 251 shares no factor with 256 or 1024, so neighbouring pages and blocks differ and a swapped or
// repeated one shows: byte 256 is 5, not 0. The values end at 250, so no data byte looks like the
// 0xFF of an empty one, and the last byte always counts as data.
std::vector<uint8_t> counting(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i % 251);
    }
    return bytes;
}

// A record of 255 data bytes is a colon and 2 * (255 + 5) digits, 521 characters. With the CR and
// 7 spaces the line has 529 before its line feed, which still loads; an eighth space makes 530,
// which is refused.
std::string padded_longest_record(size_t spaces) {
    std::string line = hex_text::data(0, counting(255));
    // Takes the line feed off, so that the CR and the spaces come before it.
    line.pop_back();
    return line + "\r" + std::string(spaces, ' ') + "\n";
}

// Data at an image offset, with any segment or linear base already added in.
struct placed_t {
    uint32_t offset;
    std::vector<uint8_t> bytes;
};

// A row with an error result has sent 0 and no data, which makes the test demand an empty queue
// for it.
struct load_case_t {
    const char* name;
    std::string text;
    int32_t result;
    // Bytes in the train, from image offset 0.
    uint32_t sent;
    // Within them, the bytes other than 0xFF.
    std::vector<placed_t> data;
};

// Starts from 0xFF, as the gaps between records are sent as such. Each piece must end within sent,
// since the copy does not check it.
std::vector<uint8_t> expected_image(const load_case_t& c) {
    std::vector<uint8_t> image(c.sent, 0xFF);
    for (const placed_t& placed : c.data) {
        std::copy(placed.bytes.begin(), placed.bytes.end(), image.begin() + placed.offset);
    }
    return image;
}

class FirmwareLoadTest : public firmware_fixture_t, public testing::WithParamInterface<load_case_t> {};

TEST_P(FirmwareLoadTest, SendsExactlyTheLoadedImage) {
    const load_case_t& c = GetParam();
    ASSERT_EQ(upload(c.text), c.result);
    EXPECT_EQ(block_frame::joined(drain_blocks()), expected_image(c));
    if (c.result == 0) {
        // Nothing loaded is left out of the train.
        for (uint32_t i = c.sent; i < staging_size; ++i) {
            ASSERT_EQ(staging[i], 0xFF) << "staging byte " << i;
        }
    }
    for (uint32_t i = staging_size; i < staging.size(); ++i) {
        ASSERT_EQ(staging[i], canary) << "past the staging area, byte " << i;
    }
}

const std::vector<placed_t> worked_data = {{0x30, {0x02, 0x33, 0x7A}}};
// Moves record addresses up by 0x10000, so 0xFFF0 becomes 0x1FFF0, where exactly 16 bytes of the
// image are left.
const std::string top_base = hex_text::linear_base(0x0001);

INSTANTIATE_TEST_SUITE_P(
    texts, FirmwareLoadTest,
    testing::Values(
        load_case_t{"empty_text", "", 0, 0, {}}, load_case_t{"end_of_file_only", ":00000001FF\n", 0, 0, {}},
        load_case_t{"only_ff_data", ":02000000FFFF00\n", 0, 0, {}},
        load_case_t{"empty_record_at_the_image_end", ":020000040002F8\n:0000000000\n", 0, 0, {}},
        load_case_t{"worked_example", worked_text, 0, 256, worked_data},
        load_case_t{"cr_lf_and_trailing_spaces", ":0300300002337A1E  \r\n:00000001FF\r\n", 0, 256,
                    worked_data},
        load_case_t{"small_letters",
                    ":0300300002337a1e\n:02004000facef6\n",
                    0,
                    256,
                    {{0x30, {0x02, 0x33, 0x7A}}, {0x40, {0xFA, 0xCE}}}},
        load_case_t{"unterminated_end_of_file", ":0300300002337A1E\n:00000001FF", 0, 256, worked_data},
        load_case_t{"unterminated_data_loaded",
                    ":0300300002337A1E\n:0100000042BD",
                    0,
                    256,
                    {{0, {0x42}}, {0x30, {0x02, 0x33, 0x7A}}}},
        load_case_t{"data_after_end_of_file", ":00000001FF\n:0100000042BD\n", 0, 256, {{0, {0x42}}}},
        load_case_t{"other_types_passed_over",
                    ":0400000300003800C1\n:04000005000000CD2A\n:0100000042BD\n",
                    0,
                    256,
                    {{0, {0x42}}}},
        load_case_t{"segment_base", ":020000021000EC\n:0100000042BD\n", 0, 0x10100, {{0x10000, {0x42}}}},
        load_case_t{"bases_add_up",
                    ":020000020100FB\n:020000040001F9\n:0100100042AD\n",
                    0,
                    0x11100,
                    {{0x11010, {0x42}}}},
        load_case_t{"last_byte_of_the_image",
                    top_base + hex_text::data(0xFFF0, counting(16)),
                    0,
                    staging_size,
                    {{0x1FFF0, counting(16)}}},
        load_case_t{"later_record_wins",
                    hex_text::data(0x10, {1, 2, 3, 4}) + hex_text::data(0x12, {9, 8}),
                    0,
                    256,
                    {{0x10, {1, 2, 9, 8}}}},
        load_case_t{"data_starting_high_sent_from_offset_0",
                    hex_text::data(0x1234, {0x5A}),
                    0,
                    0x1300,
                    {{0x1234, {0x5A}}}},
        load_case_t{"line_filling_the_buffer", padded_longest_record(7), 0, 256, {{0, counting(255)}}},
        // A host that passes its whole buffer: padding after the last line
        // feed is dropped, however long it is.
        load_case_t{"nul_padding_after_the_last_line", worked_text + std::string(4096, '\0'), 0, 256,
                    worked_data},
        load_case_t{"space_padding_after_the_last_line", worked_text + std::string(531, ' '), 0, 256,
                    worked_data},
        load_case_t{"mixed_padding_after_the_last_line", worked_text + std::string("\t \r\0\r", 5), 0, 256,
                    worked_data},
        // A DOS end of file behind the text, or an XMODEM block filled up.
        load_case_t{"dos_end_of_file_after_the_last_line", ":0300300002337A1E\r\n:00000001FF\r\n\x1A", 0, 256,
                    worked_data},
        load_case_t{"xmodem_fill_after_the_last_line", worked_text + std::string(100, '\x1A'), 0, 256,
                    worked_data},
        // Behind the last line feed, anything but padding is a last record,
        // which loads when it is valid and fails the load otherwise.
        load_case_t{"data_record_without_line_feed", ":00000001FF\n:0300300002337A1E", 0, 256, worked_data},
        load_case_t{"only_record_without_line_feed", ":0300300002337A1E", 0, 256, worked_data},
        load_case_t{"record_without_line_feed_then_padding", ":0300300002337A1E\r" + std::string(600, '\0'),
                    0, 256, worked_data},
        load_case_t{
            "lines_ending_in_cr_alone", ":0300300002337A1E\r:00000001FF\r", ERR_FIRMWARE_INVALID, 0, {}},
        load_case_t{"unterminated_record_with_a_wrong_checksum",
                    worked_text + ":0100000042BC",
                    ERR_FIRMWARE_INVALID,
                    0,
                    {}},
        load_case_t{"unterminated_junk", worked_text + "x", ERR_FIRMWARE_INVALID, 0, {}},
        load_case_t{"longest_record_unterminated_then_padding",
                    worked_text + padded_longest_record(600).substr(0, 1100),
                    0,
                    256,
                    {{0, counting(255)}}},
        load_case_t{"no_colon", "0300300002337A1E\n", ERR_FIRMWARE_INVALID, 0, {}},
        load_case_t{"blank_line", ":0300300002337A1E\n\n:00000001FF\n", ERR_FIRMWARE_INVALID, 0, {}},
        load_case_t{"blank_line_after_end_of_file", worked_text + "\n", ERR_FIRMWARE_INVALID, 0, {}},
        load_case_t{"wrong_checksum_digit", ":0300300002337A1F\n", ERR_FIRMWARE_INVALID, 0, {}},
        load_case_t{"wrong_data_digit", ":0300300002337B1E\n", ERR_FIRMWARE_INVALID, 0, {}},
        load_case_t{
            "linear_base_beyond_the_image", ":020000040800F2\n:0100000042BD\n", ERR_FIRMWARE_INVALID, 0, {}},
        load_case_t{"one_byte_past_the_image",
                    top_base + hex_text::data(0xFFF0, counting(17)),
                    ERR_FIRMWARE_INVALID,
                    0,
                    {}},
        load_case_t{
            "empty_record_past_the_image", ":020000040002F8\n:00000100FF\n", ERR_FIRMWARE_INVALID, 0, {}},
        load_case_t{"letter_beyond_f", ":03003000G2337A1E\n", ERR_FIRMWARE_INVALID, 0, {}},
        // (':' - 0x37) & 0x0F is 3: a reader that wraps non-digits would
        // take this for the worked record.
        load_case_t{"colon_at_a_digit", ":0300300002:37A1E\n", ERR_FIRMWARE_INVALID, 0, {}},
        load_case_t{"line_short_of_its_checksum", ":0300300002337A\n", ERR_FIRMWARE_INVALID, 0, {}},
        // Past its line feed the buffer still holds "37A1E" of the line
        // before: a reader that did not stop at the line would find the
        // worked record again.
        load_case_t{
            "short_line_after_a_longer_one", ":0300300002337A1E\n:0300300002\n", ERR_FIRMWARE_INVALID, 0, {}},
        load_case_t{"segment_base_of_one_byte", ":0100000210ED\n", ERR_FIRMWARE_INVALID, 0, {}},
        load_case_t{"linear_base_of_three_bytes", ":03000004000100F8\n", ERR_FIRMWARE_INVALID, 0, {}},
        load_case_t{"line_longer_than_the_buffer", padded_longest_record(8), ERR_FIRMWARE_INVALID, 0, {}}),
    case_names::by_row);

struct shape_case_t {
    const char* name;
    // Bytes of data from image offset 0.
    uint32_t size;
    // Payload sizes here are those after rounding up to whole pages, not the bytes of data.
    std::vector<run_t> shape;
};

class FirmwareShapeTest : public firmware_fixture_t, public testing::WithParamInterface<shape_case_t> {};

TEST_P(FirmwareShapeTest, CodesWholePagesAsFirmwareBlocks) {
    const shape_case_t& c = GetParam();
    ASSERT_EQ(upload(hex_text::image(counting(c.size))), 0);
    block_frame::expect_shape(drain_blocks(), c.shape);
}

// Sizes on both sides of each limit. 1025 bytes leave one byte for a second block, which grows to
// a page of 256. 2305 bytes are two full blocks and 257 bytes, so the last takes two pages, 512. A
// train of one block carries the first code, not the last. The whole image makes 1 + 126 + 1 = 128
// blocks.
INSTANTIATE_TEST_SUITE_P(
    extents, FirmwareShapeTest,
    testing::Values(shape_case_t{"short_of_a_block", 1023, {{FIRMWARE_BLOCK_FIRST, 1024, 1}}},
                    shape_case_t{"one_block", 1024, {{FIRMWARE_BLOCK_FIRST, 1024, 1}}},
                    shape_case_t{"a_byte_over_a_block",
                                 1025,
                                 {{FIRMWARE_BLOCK_FIRST, 1024, 1}, {FIRMWARE_BLOCK_LAST, 256, 1}}},
                    shape_case_t{"three_blocks",
                                 2305,
                                 {{FIRMWARE_BLOCK_FIRST, 1024, 1},
                                  {FIRMWARE_BLOCK_MIDDLE, 1024, 1},
                                  {FIRMWARE_BLOCK_LAST, 512, 1}}},
                    shape_case_t{"whole_image",
                                 staging_size,
                                 {{FIRMWARE_BLOCK_FIRST, 1024, 1},
                                  {FIRMWARE_BLOCK_MIDDLE, 1024, 126},
                                  {FIRMWARE_BLOCK_LAST, 1024, 1}}}),
    case_names::by_row);

class FirmwareFrameTest : public firmware_fixture_t {};

TEST_F(FirmwareFrameTest, WorkedExampleMakesTheWorkedFrame) {
    ASSERT_EQ(upload(worked_text), 0);
    std::vector<uint8_t> expected = {0x1B, 0xFD, 0x02, 0x01, 0x00, 0x00, 0xC1, 0x00};
    expected.resize(8 + 256, 0xFF);
    expected[8 + 0x30] = 0x02;
    expected[8 + 0x31] = 0x33;
    expected[8 + 0x32] = 0x7A;
    expected.push_back(0x26);
    expected.push_back(0x8A);
    EXPECT_EQ(drain_frames(), std::vector<std::vector<uint8_t>>{expected});
}

TEST_F(FirmwareFrameTest, CrowdedQueueTakesNoBlockOfTheTrain) {
    queue_commands(request_queue_t::max_queued - 1);
    ASSERT_EQ(upload(hex_text::image(counting(1025))), ERR_QUEUE_FULL);
    EXPECT_EQ(request_queue().count(), request_queue_t::max_queued - 1);
}

}  // namespace
}  // namespace velmo
