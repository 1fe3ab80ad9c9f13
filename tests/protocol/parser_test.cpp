// SPDX-License-Identifier: MIT
// The frame parser, fed read by read as the receive loop feeds it: every
// read lands in its room and is parsed, and afterwards the parser must keep
// exactly the bytes still waiting. Dispatched frames are copied out, because
// their bytes move at compaction. Then stale incomplete frames given up at
// a stream offset, as an expiry or the end of a hold does.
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
const bytes_t bad_checksum = [] {
    bytes_t bytes = frame(0x0505, {0x01, 0x02});
    bytes.back() ^= 0x5A;
    return bytes;
}();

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
        // Its frame fails the checksum and holds another sync pair: it
        // swallowed a real frame, which is searched for inside it.
        {"FalseSyncThatSwallowedAFrameIsSearchedAgain",
         {{cat({false_sync, short_frame}), tail(cat({false_sync, short_frame}), 2)},
          {{0xEE, 0xEF}, {0xEE, 0xEF}}},
         {{short_frame, 1}}},
        {"FalseSyncThatSwallowedTheStartOfAFrameLeavesItToComplete",
         {{cat({false_sync, head(third, 12)}), head(third, 12)}, {tail(third, 12), {}}},
         {{third, 1}}},
        // What it swallowed was a false frame, which is handed over as such.
        {"FalseSyncThatSwallowedAFalseFrame",
         {{cat({sync_with_length(4), bad_checksum, first}), {}}},
         {{bad_checksum, 0}, {first, 0}}},
        {"FalseSyncEndingInTheFirstByteOfASyncPair",
         {{cat({sync_with_length(1), {0x11, 0x22}, first}), {}}},
         {{first, 0}}},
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
    uint64_t offset;
};

// No case holds more frames than this; more dispatches mean the parser is
// going round in circles.
constexpr size_t dispatch_limit = 16;
struct parser_looped_t {};

// Records what the parser hands over, tagged with the read under way.
class recording_sink_t final : public iframe_sink_t {
public:
    void on_frame(const frame_header_t& header, const uint8_t* at, uint32_t total, uint64_t offset) override {
        if (seen.size() > dispatch_limit) {
            throw parser_looped_t{};
        }
        seen.push_back({bytes_t(at, at + total), read, header, offset});
    }

    std::vector<seen_t> seen;
    size_t read = 0;
};

// Lands bytes in the parser's room, as a device read does.
void feed(frame_parser_t& parser, const bytes_t& bytes, recording_sink_t& sink) {
    ASSERT_LE(bytes.size(), parser.room_size());
    std::memcpy(parser.room(), bytes.data(), bytes.size());
    try {
        parser.received(static_cast<uint32_t>(bytes.size()), sink);
    } catch (const parser_looped_t&) {
        FAIL() << "the parser keeps dispatching without making progress";
    }
}

bool keeps(const frame_parser_t& parser, const bytes_t& left) {
    return parser.kept_size() == left.size() && std::equal(left.begin(), left.end(), parser.kept());
}

class ParserTest : public testing::TestWithParam<parse_case_t> {};

TEST_P(ParserTest, CutsFramesAndKeepsTheRest) {
    const parse_case_t& c = GetParam();
    // Exactly the capacity, so that ASan flags any read past the buffer.
    std::vector<uint8_t> storage(c.capacity);
    frame_parser_t parser(storage.data(), c.capacity);
    recording_sink_t sink;
    uint64_t fed = 0;

    for (size_t r = 0; r < c.reads.size(); ++r) {
        SCOPED_TRACE("read " + std::to_string(r));
        sink.read = r;
        ASSERT_NO_FATAL_FAILURE(feed(parser, c.reads[r].bytes, sink));
        fed += c.reads[r].bytes.size();
        EXPECT_EQ(parser.stream_end(), fed);
        EXPECT_TRUE(keeps(parser, c.reads[r].left)) << "wrong bytes left";
    }

    const std::vector<seen_t>& seen = sink.seen;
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

// ---- Giving up stale incomplete frames ----

// A stray sync pair, whose length field promises far more than ever comes.
const bytes_t stray = cat({sync_with_length(2000), {0x00, 0x00}});

struct drop_case_t {
    std::string name;
    bytes_t stream;  // in one read
    uint64_t mark;   // incomplete frames that began before it are stale
    // What the drop hands over: each frame and its stream offset.
    std::vector<std::pair<bytes_t, uint64_t>> frames;
    bytes_t left;
};

const std::vector<drop_case_t> drop_cases = {
    {"StrayBeforeTheMarkGivesUpAndTheFrameBehindItComes", cat({stray, first}), 1, {{first, 8}}, {}},
    {"StrayAtTheMarkIsKept", cat({stray, first}), 0, {}, cat({stray, first})},
    {"StalesInARowAllGo", cat({stray, stray, first}), 9, {{first, 16}}, {}},
    {"StaleThenFreshStopsAtTheFresh", cat({stray, stray, first}), 8, {}, cat({stray, first})},
    {"AFrameLeftIncompleteBehindTheStrayIsKept", cat({stray, head(third, 12)}), 5, {}, head(third, 12)},
    {"FewerThanAHeadAreNotJudged", {0x1B, 0xFD, 0x40, 0x00, 0x00}, 100, {}, {0x1B, 0xFD, 0x40, 0x00, 0x00}},
};

class ParserDropTest : public testing::TestWithParam<drop_case_t> {};

TEST_P(ParserDropTest, GivesUpWhatBeganBeforeTheMark) {
    const drop_case_t& c = GetParam();
    std::vector<uint8_t> storage(4096);
    frame_parser_t parser(storage.data(), static_cast<uint32_t>(storage.size()));
    recording_sink_t sink;
    // Something consumed first, so that offsets are the stream's, not the
    // buffer's.
    ASSERT_NO_FATAL_FAILURE(feed(parser, cat({junk, second}), sink));
    const uint64_t base = parser.stream_end();
    ASSERT_NO_FATAL_FAILURE(feed(parser, c.stream, sink));
    ASSERT_EQ(sink.seen.size(), 1U) << "the stream is to be complete only after the drop";
    sink.seen.clear();
    try {
        parser.drop_incomplete_before(base + c.mark, sink);
    } catch (const parser_looped_t&) {
        FAIL() << "the drop keeps dispatching without making progress";
    }
    ASSERT_EQ(sink.seen.size(), c.frames.size());
    for (size_t i = 0; i < c.frames.size(); ++i) {
        EXPECT_EQ(sink.seen[i].bytes, c.frames[i].first) << "frame " << i;
        EXPECT_EQ(sink.seen[i].offset, base + c.frames[i].second) << "frame " << i;
    }
    EXPECT_TRUE(keeps(parser, c.left)) << "wrong bytes left";
    EXPECT_EQ(parser.stream_end(), base + c.stream.size());
}

INSTANTIATE_TEST_SUITE_P(Marks, ParserDropTest, testing::ValuesIn(drop_cases), case_names::by_row);

}  // namespace
}  // namespace velmo
