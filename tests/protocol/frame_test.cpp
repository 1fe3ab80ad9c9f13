// SPDX-License-Identifier: MIT
// Known answers for the checksum and the encoder, tamper detection, and the
// decoding of the shortest frames, whose header fields overlap or lie
// outside the frame.
#include "protocol/frame.h"
#include "case_name.h"
#include "protocol/frame_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace velmo {
namespace {

using case_names::PrintTo;

using bytes_t = std::vector<uint8_t>;

bytes_t ascii(const std::string& text) { return bytes_t(text.begin(), text.end()); }

// Bit by bit, with no table: an independent second opinion for frames too
// long to write out.
uint16_t bitwise_crc16(const bytes_t& bytes, size_t count) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < count; ++i) {
        crc = static_cast<uint16_t>(crc ^ (bytes[i] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

using frame_bytes::encode;

bytes_t counting(size_t count) {
    bytes_t out(count);
    for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<uint8_t>(i * 31 + 5);
    }
    return out;
}

struct crc_case_t {
    std::string name;
    bytes_t input;
    uint16_t expected;
};

// "123456789" -> 0x29B1 is the published check value of CRC-16/CCITT-FALSE
// (catalogued as CRC-16/IBM-3740 in the CRC RevEng catalogue); the others
// are that algorithm's answers for an empty input and for "A".
const std::vector<crc_case_t> crc_cases = {
    {"CheckValue", ascii("123456789"), 0x29B1},
    {"Empty", {}, 0xFFFF},
    {"SingleA", ascii("A"), 0xB915},
};

class Crc16Test : public testing::TestWithParam<crc_case_t> {};

TEST_P(Crc16Test, KnownAnswer) {
    const crc_case_t& c = GetParam();
    EXPECT_EQ(frame_crc16(c.input.data(), static_cast<uint32_t>(c.input.size())), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Vectors, Crc16Test, testing::ValuesIn(crc_cases), case_names::by_row);

TEST(Crc16TableTest, HoldsTheKnownEntries) {
    EXPECT_EQ(crc16_table[0], 0x0000);
    EXPECT_EQ(crc16_table[1], 0x1021);
    EXPECT_EQ(crc16_table[2], 0x2042);
    EXPECT_EQ(crc16_table[255], 0x1EF0);
    const bytes_t check = ascii("123456789");
    EXPECT_EQ(frame_crc16(check.data(), 9), 0x29B1);
}

struct encode_case_t {
    std::string name;
    uint16_t command;
    bytes_t payload;
    size_t total;
    bytes_t head;      // sync pair, length field, command word
    bytes_t expected;  // the whole frame where it is short enough to write out
};

const std::vector<encode_case_t> encode_cases = {
    {"NoPayload", 0x0102, {}, 10, {}, {0x1B, 0xFD, 0x02, 0x00, 0x00, 0x00, 0x02, 0x01, 0xB4, 0xE2}},
    {"OneByte", 0x0010, {0x01}, 11, {}, {0x1B, 0xFD, 0x03, 0x00, 0x00, 0x00, 0x10, 0x00, 0x01, 0x1E, 0xDF}},
    {"SyncPairsInPayloadNotEscaped",
     0x0203,
     {0x1B, 0xFD, 0x1B, 0xFD, 0x1B},
     15,
     {0x1B, 0xFD, 0x07, 0x00, 0x00, 0x00, 0x03, 0x02},
     {}},
    {"BlockPayload", 0x00D2, counting(1024), 1034, {0x1B, 0xFD, 0x02, 0x04, 0x00, 0x00, 0xD2, 0x00}, {}},
    {"LargestRequestPayload",
     0xFFFF,
     counting(1192),
     1202,
     {0x1B, 0xFD, 0xAA, 0x04, 0x00, 0x00, 0xFF, 0xFF},
     {}},
};

class EncodeFrameTest : public testing::TestWithParam<encode_case_t> {};

TEST_P(EncodeFrameTest, LaysOutTheFrame) {
    const encode_case_t& c = GetParam();
    constexpr uint8_t canary = 0xEE;
    bytes_t out(c.total + 16, canary);

    ASSERT_EQ(encode_frame(c.command, c.payload.empty() ? nullptr : c.payload.data(),
                           static_cast<uint32_t>(c.payload.size()), out.data()),
              c.total);

    for (size_t i = c.total; i < out.size(); ++i) {
        ASSERT_EQ(out[i], canary) << "written past the frame at " << i;
    }
    out.resize(c.total);
    if (!c.expected.empty()) {
        EXPECT_EQ(out, c.expected);
        return;
    }
    EXPECT_EQ(bytes_t(out.begin(), out.begin() + 8), c.head);
    EXPECT_EQ(bytes_t(out.begin() + 8, out.end() - 2), c.payload);
    const uint16_t crc = bitwise_crc16(out, c.total - 2);
    EXPECT_EQ(out[c.total - 2], static_cast<uint8_t>(crc));
    EXPECT_EQ(out[c.total - 1], static_cast<uint8_t>(crc >> 8));
}

INSTANTIATE_TEST_SUITE_P(Frames, EncodeFrameTest, testing::ValuesIn(encode_cases), case_names::by_row);

// As the parser decodes: the length field is read by the shared reader.
frame_header_t decode(const uint8_t* frame, uint32_t total) { return decode_frame_header(frame, total); }

bool verifies(const bytes_t& frame) {
    const auto total = static_cast<uint32_t>(frame.size());
    return frame_verifies(decode(frame.data(), total), frame.data(), total);
}

struct tamper_case_t {
    std::string name;
    bytes_t frame;
};

const std::vector<tamper_case_t> tamper_cases = {
    {"NoPayload", encode(0x0102, {})},
    {"OneByte", encode(0x0010, {0x01})},
    {"SyncPairsInside", encode(0x1BFD, {0x1B, 0xFD, 0x00, 0xFF, 0x1B, 0xFD, 0x01})},
    {"Block", encode(0x00D3, counting(1024))},
};

class FrameTamperTest : public testing::TestWithParam<tamper_case_t> {};

TEST_P(FrameTamperTest, AnySingleChangedByteFailsVerification) {
    bytes_t frame = GetParam().frame;
    ASSERT_TRUE(verifies(frame));
    for (size_t at = 0; at < frame.size(); ++at) {
        for (const uint8_t flip : {0x01, 0x80, 0xFF}) {
            frame[at] ^= flip;
            EXPECT_FALSE(verifies(frame)) << "byte " << at << " xor " << int{flip};
            frame[at] ^= flip;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameTamperTest, testing::ValuesIn(tamper_cases), case_names::by_row);

struct header_case_t {
    std::string name;
    bytes_t frame;
    uint32_t length;
    uint16_t command;
    uint8_t status;
    size_t data_offset;
    uint16_t checksum;
};

const std::vector<header_case_t> header_cases = {
    {"StatusAndData",
     {0x1B, 0xFD, 0x04, 0x00, 0x00, 0x00, 0x34, 0x12, 0x81, 0x55, 0xC3, 0x3C},
     4,
     0x1234,
     0x81,
     9,
     0x3CC3},
    // L = 2: the status is the checksum's low byte, data its high byte.
    {"LengthTwo", encode(0x0102, {}), 2, 0x0102, 0xB4, 9, 0xE2B4},
    // L = 1: the checksum's low byte is the command's high byte, the status
    // its high byte.
    {"LengthOne", {0x1B, 0xFD, 0x01, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33}, 1, 0x2211, 0x33, 9, 0x3322},
    // L = 0: command and checksum are the same two bytes; the status would
    // lie outside the frame.
    {"LengthZero", {0x1B, 0xFD, 0x00, 0x00, 0x00, 0x00, 0x44, 0x55}, 0, 0x5544, 0x00, 8, 0x5544},
    // The decoder takes the total as given; the length field is read whole,
    // low byte first.
    {"LengthFieldLowByteFirst",
     {0x1B, 0xFD, 0x01, 0x02, 0x03, 0x04, 0x00, 0x80, 0x00, 0x00},
     0x04030201,
     0x8000,
     0x00,
     9,
     0x0000},
};

class FrameHeaderTest : public testing::TestWithParam<header_case_t> {};

TEST_P(FrameHeaderTest, DecodesWithinTheFrame) {
    const header_case_t& c = GetParam();
    const auto total = static_cast<uint32_t>(c.frame.size());
    // Ends exactly where its allocation does, so that ASan sees any read
    // beyond it ...
    const bytes_t exact = c.frame;
    const frame_header_t header = decode(exact.data(), total);
    EXPECT_EQ(header.length, c.length);
    EXPECT_EQ(header.command, c.command);
    EXPECT_EQ(header.status, c.status);
    EXPECT_EQ(header.data, exact.data() + c.data_offset);
    EXPECT_EQ(header.checksum, c.checksum);
    // ... and followed by canaries, so that a plain build sees one too.
    bytes_t padded = c.frame;
    padded.insert(padded.end(), 8, 0xEE);
    const frame_header_t from_padded = decode(padded.data(), total);
    EXPECT_EQ(from_padded.status, c.status);
    EXPECT_EQ(from_padded.checksum, c.checksum);
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameHeaderTest, testing::ValuesIn(header_cases), case_names::by_row);

}  // namespace
}  // namespace velmo
