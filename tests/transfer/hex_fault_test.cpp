// SPDX-License-Identifier: MIT
// Where and why the HEX loader stops: one broken text per row, with the
// line, the reason and the values that a tool needs to explain it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "case_name.h"
#include "transfer/hex_image.h"
#include "transfer/hex_text.h"

namespace velmo {
namespace {

using case_names::PrintTo;
using reason_t = hex_fault_t::reason_t;

// A good data record (:0300300002337A1E) before the fault, so that line
// counting is seen to work.
const std::string good = ":0300300002337A1E\n";

// One row of the table: a text that must fail to load, and the fault that it must leave.
struct fault_case_t {
    const char* name;
    std::string text;
    hex_fault_t expected;  // only the fields that the reason fills are compared
};

// Sets what every fault has and leaves the other fields at their defaults. Used alone for reasons
// that carry no further values. Lines count from 1.
hex_fault_t at(uint32_t line, reason_t reason) {
    hex_fault_t fault;
    fault.line = line;
    fault.reason = reason;
    return fault;
}

// Columns count from 1 with the colon as the first, so the G in ":0300300002G37A1E" is at 12.
hex_fault_t bad_character(uint32_t line, uint32_t column, char character) {
    hex_fault_t fault = at(line, reason_t::bad_character);
    fault.column = column;
    fault.character = character;
    return fault;
}

// Both numbers are hex digits behind the colon. A record of 3 data bytes needs 2 * (3 + 5) = 16,
// and "0300300002337A" has 14. When even the count, address and type are not all there, the 8
// digits of that head are what is needed.
hex_fault_t too_short(uint32_t line, uint32_t needed, uint32_t present) {
    hex_fault_t fault = at(line, reason_t::record_too_short);
    fault.needed = needed;
    fault.present = present;
    return fault;
}

// stored is what the record says, expected what its other bytes call for: the worked record ending
// in 1F instead of 1E gives 0x1F and 0x1E.
hex_fault_t checksum(uint32_t line, uint8_t stored, uint8_t expected) {
    hex_fault_t fault = at(line, reason_t::bad_checksum);
    fault.stored = stored;
    fault.expected = expected;
    return fault;
}

// target is where the record starts, not the first byte outside. 17 bytes at 0x1FFF0 run past
// 0x20000, yet the fault names 0x1FFF0, which is itself inside the image.
hex_fault_t beyond(uint32_t line, uint64_t target) {
    hex_fault_t fault = at(line, reason_t::beyond_image);
    fault.target = target;
    return fault;
}

// count is the number of data bytes that the record has. Both kinds of base record are refused
// when it is other than the two bytes of a base: the rows try 3 and 1.
hex_fault_t base_record(uint32_t line, uint8_t type, uint8_t count) {
    hex_fault_t fault = at(line, reason_t::bad_base_record);
    fault.record_type = type;
    fault.byte_count = count;
    return fault;
}

// For text that goes on behind a complete record on the same line. The worked record fills columns
// 1 to 17 and the CR is 18, so the next colon is at 19.
hex_fault_t after_last(uint32_t line, uint32_t column, char character) {
    hex_fault_t fault = at(line, reason_t::text_after_last_record);
    fault.column = column;
    fault.character = character;
    return fault;
}

const fault_case_t fault_cases[] = {
    {"empty_line", good + "\n", at(2, reason_t::empty_line)},
    {"empty_line_with_cr", good + "\r\n", at(2, reason_t::empty_line)},
    {"empty_line_after_end_record", good + ":00000001FF\n\n", at(3, reason_t::empty_line)},
    {"no_colon", "0300300002337A1E\n", at(1, reason_t::no_colon)},
    {"bad_character_in_data", good + ":0300300002G37A1E\n", bad_character(2, 12, 'G')},
    {"bad_character_in_byte_count", ":0x00000001FF\n", bad_character(1, 3, 'x')},
    {"space_inside_checksum", ":0300300002337A1 \n", bad_character(1, 17, ' ')},
    {"record_too_short", good + ":0300300002337A\n", too_short(2, 16, 14)},
    {"record_too_short_with_cr", ":0300300002337A\r\n", too_short(1, 16, 14)},
    {"head_too_short", ":0300\n", too_short(1, 8, 4)},
    {"checksum_mismatch", good + good + ":0300300002337A1F\n", checksum(3, 0x1F, 0x1E)},
    {"data_beyond_128_kib", hex_text::linear_base(2) + hex_text::data(0, {0x01}), beyond(2, 0x20000)},
    {"data_crossing_128_kib",
     hex_text::linear_base(1) + hex_text::data(0xFFF0, std::vector<uint8_t>(17, 0x01)), beyond(2, 0x1FFF0)},
    {"linear_base_of_three_bytes", hex_text::record(0x04, 0, {0x00, 0x01, 0x02}), base_record(1, 0x04, 3)},
    {"segment_base_of_one_byte", good + hex_text::record(0x02, 0, {0x10}), base_record(2, 0x02, 1)},
    {"line_too_long", good + ":00000001FF" + std::string(530, ' ') + "\n", at(2, reason_t::line_too_long)},
    {"unterminated_line_too_long", good + ":00000001FF" + std::string(530, 'x'),
     at(2, reason_t::line_too_long)},
    {"unterminated_record_too_short", good + ":0300300002", too_short(2, 16, 10)},
    {"lines_ending_in_cr_alone", good + ":0300300002337A1E\r:00000001FF\r", after_last(2, 19, ':')},
};

class HexFaultTest : public testing::TestWithParam<fault_case_t> {};

TEST_P(HexFaultTest, NamesTheLineAndTheReason) {
    const fault_case_t& row = GetParam();
    const auto image = std::make_unique<uint8_t[]>(hex_image_t::image_size);
    const auto hex = std::make_unique<hex_image_t>(image.get());
    ASSERT_FALSE(hex->load(row.text.data(), static_cast<uint32_t>(row.text.size())));
    const hex_fault_t& fault = hex->fault();
    const hex_fault_t& expected = row.expected;
    EXPECT_EQ(fault.reason, expected.reason);
    EXPECT_EQ(fault.line, expected.line);
    switch (expected.reason) {
        case reason_t::bad_character:
        case reason_t::text_after_last_record:
            EXPECT_EQ(fault.column, expected.column);
            EXPECT_EQ(fault.character, expected.character);
            break;
        case reason_t::record_too_short:
            EXPECT_EQ(fault.needed, expected.needed);
            EXPECT_EQ(fault.present, expected.present);
            break;
        case reason_t::bad_checksum:
            EXPECT_EQ(fault.stored, expected.stored);
            EXPECT_EQ(fault.expected, expected.expected);
            break;
        case reason_t::beyond_image:
            EXPECT_EQ(fault.target, expected.target);
            break;
        case reason_t::bad_base_record:
            EXPECT_EQ(fault.record_type, expected.record_type);
            EXPECT_EQ(fault.byte_count, expected.byte_count);
            break;
        default:
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(broken_texts, HexFaultTest, testing::ValuesIn(fault_cases), case_names::by_row);

// A load that fails leaves its fault behind; the next load that succeeds
// clears it.
TEST(HexFaultTest, AGoodLoadClearsTheLastFault) {
    const auto image = std::make_unique<uint8_t[]>(hex_image_t::image_size);
    const auto hex = std::make_unique<hex_image_t>(image.get());
    const std::string broken = good + "\n";
    ASSERT_FALSE(hex->load(broken.data(), static_cast<uint32_t>(broken.size())));
    ASSERT_TRUE(hex->load(good.data(), static_cast<uint32_t>(good.size())));
    EXPECT_EQ(hex->fault().reason, reason_t::none);
    EXPECT_EQ(hex->fault().line, 0U);
}

}  // namespace
}  // namespace velmo
