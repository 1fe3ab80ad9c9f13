// The frame parser, fed read by read as the receive loop feeds it: every
// read is appended, parsed and compacted, and afterwards the buffer must
// start with exactly the bytes still waiting. Dispatched frames are copied
// out, because their bytes move at compaction.
#include "protocol/parser.h"
#include "case_name.h"
#include "protocol/frame_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace velmo {
namespace {

using case_names::PrintTo;

using bytes_t = std::vector<uint8_t>;

constexpr uint32_t rx_size = 1048576;

bytes_t frame(uint16_t command, const bytes_t& payload) { return frame_bytes::encode(command, payload); }

// A sync pair and a length field, whatever follows.
bytes_t sync_with_length(uint32_t length) {
    return {0x1B,
            0xFD,
            static_cast<uint8_t>(length),
            static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length >> 16),
            static_cast<uint8_t>(length >> 24)};
}

bytes_t cat(std::initializer_list<bytes_t> parts) {
    bytes_t out;
    for (const bytes_t& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

bytes_t head(const bytes_t& bytes, size_t count) { return bytes_t(bytes.begin(), bytes.begin() + count); }
bytes_t tail(const bytes_t& bytes, size_t from) { return bytes_t(bytes.begin() + from, bytes.end()); }

const bytes_t junk = {0x00, 0x11, 0x22, 0xFD, 0x1B, 0x33, 0xFD, 0x44, 0x55, 0x66};
const bytes_t first = frame(0x0101, {0x01, 0xAA});
const bytes_t second = frame(0x0202, {0x01, 0x1B, 0xFD, 0x1B, 0xFD});
const bytes_t third = frame(0x0303, bytes_t(40, 0x5A));
// A sync pair inside junk declaring 12 bytes of command and payload, so a
// total of 20: the real frame behind it (10 bytes) is swallowed.
const bytes_t false_sync = cat({{0x01, 0x02}, sync_with_length(12), {0x77, 0x88}});
const bytes_t short_frame = frame(0x0A0B, {});

struct read_t {
    bytes_t bytes;
    bytes_t left;  // what must wait at the buffer start after this read
};

struct dispatched_t {
    bytes_t bytes;
    size_t read;  // index of the read that completed it
};

struct parse_case_t {
    std::string name;
    std::vector<read_t> reads;
    std::vector<dispatched_t> frames;
    uint32_t capacity = 256;
};

std::vector<parse_case_t> parse_cases() {
    std::vector<parse_case_t> cases = {
        {"JunkOnlyIsDropped", {{junk, {}}}, {}},
        {"JunkEndingInLoneSyncByteKeepsIt", {{cat({junk, {0x1B}}), {0x1B}}}, {}},
        {"FewerThanEightBytesWaitUntouched",
         {{{0x01, 0x1B, 0xFD, 0x02, 0x00, 0x00, 0x00}, {0x01, 0x1B, 0xFD, 0x02, 0x00, 0x00, 0x00}}},
         {}},
        {"SyncPairEndingTheDataIsKept", {{cat({head(junk, 6), {0x1B, 0xFD}}), {0x1B, 0xFD}}}, {}},
        {"SyncPairShortOfAHeaderIsKept", {{cat({junk, head(first, 7)}), head(first, 7)}}, {}},
        // Too short to read a length from, even one that will be refused.
        {"SyncPairShortOfAHeaderWithHugeLengthIsKept",
         {{cat({junk, {0x1B, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}}),
           {0x1B, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}}},
         {}},
        {"JunkThenFrame", {{cat({junk, first}), {}}}, {{first, 0}}},
        {"FrameOverSeveralReads",
         {{head(third, 1), head(third, 1)},
          {tail(head(third, 8), 1), head(third, 8)},
          {tail(head(third, 30), 8), head(third, 30)},
          {tail(third, 30), {}}},
         {{third, 3}}},
        {"TwoAndAHalfFrames",
         {{cat({first, second, head(third, 20)}), head(third, 20)}, {tail(third, 20), {}}},
         {{first, 0}, {second, 0}, {third, 1}}},
        {"SyncPairsInsidePayloadAreConsumedWithIt", {{cat({second, first}), {}}}, {{second, 0}, {first, 0}}},
        {"FalseSyncSwallowsTheFollowingFrame",
         {{cat({false_sync, short_frame}), tail(cat({false_sync, short_frame}), 2)}, {{0xEE, 0xEF}, {}}},
         {{tail(cat({false_sync, short_frame, {0xEE, 0xEF}}), 2), 1}}},
        {"LengthZeroFrameThenFrame",
         {{cat({sync_with_length(0), {0x12, 0x34}, first}), {}}},
         {{cat({sync_with_length(0), {0x12, 0x34}}), 0}, {first, 0}}},
        {"LengthOneFrameThenFrame",
         {{cat({sync_with_length(1), {0x12, 0x34, 0x56}, first}), {}}},
         {{cat({sync_with_length(1), {0x12, 0x34, 0x56}}), 0}, {first, 0}}},
        // The frame ends exactly where the buffer's allocation does.
        {"LengthZeroFrameFillingTheBuffer",
         {{cat({sync_with_length(0), {0x12, 0x34}}), {}}},
         {{cat({sync_with_length(0), {0x12, 0x34}}), 0}},
         8},
        {"LargestLengthFieldWaits",
         {{cat({sync_with_length(rx_size - 8), {0x00, 0x00}, first}),
           cat({sync_with_length(rx_size - 8), {0x00, 0x00}, first})}},
         {},
         rx_size},
    };

    // A length field that no buffer of this size can ever complete, some so
    // large that L + 8 wraps, must be given up on without a dispatch, and
    // the real frame behind it found.
    for (const uint32_t length :
         {rx_size - 7, 0x7FFFFFFFU, 0xFFFFFFF7U, 0xFFFFFFF8U, 0xFFFFFFF9U, 0xFFFFFFFAU, 0xFFFFFFFBU,
          0xFFFFFFFCU, 0xFFFFFFFDU, 0xFFFFFFFEU, 0xFFFFFFFFU}) {
        const bytes_t bogus = cat({sync_with_length(length), {0x00, 0x00}});
        cases.push_back({"UnreceivableLength" + std::to_string(length),
                         {{cat({bogus, first}), {}}, {second, {}}},
                         {{first, 0}, {second, 1}},
                         rx_size});
    }

    // The largest frame the buffer holds: dispatched when its last byte
    // comes, leaving the buffer empty.
    const bytes_t largest = frame(0x0F0F, bytes_t(rx_size - frame_overhead, 0x1B));
    cases.push_back(
        {"FrameFillingTheWholeBuffer",
         {{head(largest, rx_size - 1), head(largest, rx_size - 1)}, {tail(largest, rx_size - 1), {}}},
         {{largest, 1}},
         rx_size});
    return cases;
}

struct seen_t {
    bytes_t bytes;
    size_t read;
    frame_header_t header;
};

// No case holds more frames than this; more dispatches mean the parser is
// going round in circles.
constexpr size_t dispatch_limit = 16;
struct parser_looped_t {};

class ParserTest : public testing::TestWithParam<parse_case_t> {};

TEST_P(ParserTest, CutsFramesAndKeepsTheRest) {
    const parse_case_t& c = GetParam();
    // Exactly the capacity, so that ASan flags any read past the buffer.
    std::vector<uint8_t> storage(c.capacity);
    rx_buffer_state_t rx{storage.data(), c.capacity};
    std::vector<seen_t> seen;

    for (size_t r = 0; r < c.reads.size(); ++r) {
        SCOPED_TRACE("read " + std::to_string(r));
        const read_t& read = c.reads[r];
        ASSERT_LE(read.bytes.size(), c.capacity - rx.length);
        std::memcpy(rx.buffer + rx.length, read.bytes.data(), read.bytes.size());
        rx.length += static_cast<uint32_t>(read.bytes.size());

        try {
            parse_frames(rx, [&](const frame_header_t& header, const uint8_t* at, uint32_t total) {
                if (seen.size() > dispatch_limit) {
                    throw parser_looped_t{};
                }
                ASSERT_GE(at, rx.buffer);
                ASSERT_LE(at + total, rx.buffer + rx.length);
                seen.push_back({bytes_t(at, at + total), r, header});
            });
        } catch (const parser_looped_t&) {
            FAIL() << "the parser keeps dispatching without making progress";
        }
        compact(rx);

        ASSERT_EQ(rx.length, read.left.size());
        EXPECT_TRUE(std::equal(read.left.begin(), read.left.end(), rx.buffer)) << "wrong bytes left";
    }

    ASSERT_EQ(seen.size(), c.frames.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const bytes_t& expected = c.frames[i].bytes;
        EXPECT_EQ(seen[i].read, c.frames[i].read);
        EXPECT_TRUE(seen[i].bytes == expected)
            << "dispatched " << seen[i].bytes.size() << " bytes, expected " << expected.size();
        EXPECT_EQ(seen[i].header.length, expected.size() - 8);
        EXPECT_EQ(seen[i].header.command, expected[6] | expected[7] << 8);
        // An 8-byte frame has no status byte; nothing behind it may be read.
        EXPECT_EQ(seen[i].header.status, expected.size() > 8 ? expected[8] : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, ParserTest, testing::ValuesIn(parse_cases()), case_names::by_row);

}  // namespace
}  // namespace velmo
