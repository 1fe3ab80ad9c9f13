// SPDX-License-Identifier: MIT
// The simulated device's reading of the OUT stream: which frames it cuts out
// of the host's transfers, whatever their split, fill and junk, and what it
// records of each.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "sim/model/device_model.h"

namespace {

using case_names::PrintTo;

using sim::bytes_t;

bytes_t cat(std::initializer_list<bytes_t> parts) {
    bytes_t joined;
    for (const bytes_t& part : parts) {
        joined.insert(joined.end(), part.begin(), part.end());
    }
    return joined;
}

// Parentheses ask for count bytes of 0; braces would be read as a list of elements.
bytes_t zeros(size_t count) { return bytes_t(count, 0); }

// The host's own known answers, written out so the device's encoder is not
// checked against itself.
const bytes_t frame_0102 = {0x1B, 0xFD, 0x02, 0x00, 0x00, 0x00, 0x02, 0x01, 0xB4, 0xE2};
// The sync pair 1B FD, a four-byte little-endian length, the command 10 00, the payload 01 and two
// checksum bytes. The length counts command and payload, here 2 + 1 = 3, so the whole frame takes
// 2 + 4 + 3 + 2 = 11 bytes.
const bytes_t frame_0010 = {0x1B, 0xFD, 0x03, 0x00, 0x00, 0x00, 0x10, 0x00, 0x01, 0x1E, 0xDF};

// Starts like a frame head with length 65535 and ends in half a sync pair. A cutter that searched
// inside payloads would start a false frame here.
const bytes_t payload_with_sync = {0x1B, 0xFD, 0xFF, 0xFF, 0x00, 0x00, 0x1B};
const bytes_t frame_with_sync = sim::make_frame(0x0300, payload_with_sync);

// Flips a bit of the byte just before the two checksum bytes. In frame_0010 that is the payload,
// 0x01 becoming 0x41, so head and length stay valid and only the checksum disagrees. A frame
// without payload would have its command changed instead.
bytes_t corrupted(bytes_t frame) {
    frame[frame.size() - 3] ^= 0x40;
    return frame;
}

// The parts of a received frame that the table compares; size is that of the whole frame, from
// sync pair to checksum.
struct seen_t {
    uint16_t command;
    bool checksum_ok;
    size_t size;
};

bool operator==(const seen_t& a, const seen_t& b) {
    return a.command == b.command && a.checksum_ok == b.checksum_ok && a.size == b.size;
}

// gtest finds this by argument-dependent lookup and uses it to print both vectors when a case
// fails.
std::ostream& operator<<(std::ostream& os, const seen_t& s) {
    return os << "{0x" << std::hex << s.command << std::dec << (s.checksum_ok ? " ok " : " bad ") << s.size
              << "}";
}

struct cut_case_t {
    std::string name;
    std::vector<bytes_t> writes;
    std::vector<seen_t> expected;
};

const seen_t seen_0102{0x0102, true, 10};
const seen_t seen_0010{0x0010, true, 11};

// Splits bytes into transfers of at most size bytes.
std::vector<bytes_t> split(const bytes_t& bytes, size_t size) {
    // The last part takes what is left: 11 bytes at size 4 give 4, 4 and 3. A size of 0 would
    // never advance the loop.
    std::vector<bytes_t> parts;
    for (size_t at = 0; at < bytes.size(); at += size) {
        parts.emplace_back(bytes.begin() + static_cast<long>(at),
                           bytes.begin() + static_cast<long>(std::min(at + size, bytes.size())));
    }
    return parts;
}

// Fills bring the data to 32-byte units: 10 + 22, 10 + 11 + 11, 11 + 21. In JunkBeforeFrame the
// bytes FD and 1B occur, but not as a pair in the right order. A length below two cannot even hold
// the command, so it marks a false sync as well.
const std::vector<cut_case_t> cut_cases = {
    {"FrameThenItsZeroFill", {frame_0102, zeros(22)}, {seen_0102}},
    {"TwoFramesInOneTransfer", {cat({frame_0102, frame_0010}), zeros(11)}, {seen_0102, seen_0010}},
    {"ZeroFillBetweenFrames", {frame_0010, zeros(21), frame_0102, zeros(22)}, {seen_0010, seen_0102}},
    {"FrameByteByByte", split(frame_0010, 1), {seen_0010}},
    {"SyncPairSplitAcrossTransfers",
     {{0x00, 0x1B}, bytes_t(frame_0102.begin() + 1, frame_0102.end())},
     {seen_0102}},
    {"JunkBeforeFrame", {cat({{0x55, 0xFD, 0x1B, 0x1B, 0x00}, frame_0010})}, {seen_0010}},
    {"PayloadHoldingSyncPairStaysWhole", {frame_with_sync}, {{0x0300, true, frame_with_sync.size()}}},
    {"WrongChecksumIsRecordedAsSuch", {corrupted(frame_0010), frame_0102}, {{0x0010, false, 11}, seen_0102}},
    // A length no request can have marks a false sync: the search goes on
    // behind it instead of waiting for megabytes that never come.
    {"HugeLengthIsJunk", {cat({{0x1B, 0xFD, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00}, frame_0102})}, {seen_0102}},
    {"LengthBelowTwoIsJunk",
     {cat({{0x1B, 0xFD, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, frame_0010})},
     {seen_0010}},
    {"IncompleteFrameIsNotRecorded", {bytes_t(frame_0010.begin(), frame_0010.end() - 1)}, {}},
};

class FrameCuttingTest : public testing::TestWithParam<cut_case_t> {};

TEST_P(FrameCuttingTest, RecordsTheFramesInOrder) {
    sim::device_model_t model;
    // One model takes all writes of a row, since a frame may begin in one transfer and end in a
    // later one. Fill and junk must also be accepted in full.
    for (const bytes_t& write : GetParam().writes) {
        const sim::transfer_result_t result = model.out(write);
        ASSERT_TRUE(result.done);
        ASSERT_EQ(result.value, static_cast<int>(write.size()));
    }
    std::vector<seen_t> seen;
    for (const sim::received_frame_t& frame : model.frames()) {
        seen.push_back({frame.command, frame.checksum_ok, frame.bytes.size()});
    }
    EXPECT_EQ(seen, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameCuttingTest, testing::ValuesIn(cut_cases), case_names::by_row);

TEST(ReceivedFrameTest, KeepsBytesPayloadAndArrivalTime) {
    auto now = sim::time_point_t{} + std::chrono::seconds(7);
    // The model reads its time through this lambda, which captures by reference, so moving now
    // moves the device's clock without sleeping.
    sim::device_model_t model([&] { return now; });
    // Four bytes end inside the length field. The frame is complete only with the second transfer,
    // 3 ms later, and that is the arrival time expected below.
    model.out(bytes_t(frame_0010.begin(), frame_0010.begin() + 4));
    now += std::chrono::milliseconds(3);
    model.out(bytes_t(frame_0010.begin() + 4, frame_0010.end()));

    const auto frames = model.frames();
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0].bytes, frame_0010);
    EXPECT_EQ(bytes_t(frames[0].payload().begin(), frames[0].payload().end()), bytes_t{0x01});
    EXPECT_EQ(frames[0].arrival, now);
}

TEST(ReceivedFrameTest, JoinedPayloadsRebuildABlockTrain) {
    const bytes_t first(1024, 0xA1);
    const bytes_t last = {0x01, 0x02, 0x03};
    sim::device_model_t model;
    // Both frames travel in one transfer of 1034 + 13 bytes; joining the payloads must leave 1027
    // bytes, with no head or checksum in between.
    model.out(cat({sim::make_frame(0x00D1, first), sim::make_frame(0x00D3, last)}));

    EXPECT_EQ(sim::join_payloads(model.frames()), cat({first, last}));
}

TEST(DeviceCrcTest, MatchesThePublishedCheckValue) {
    // CRC-16/CCITT-FALSE (CRC RevEng catalogue: CRC-16/IBM-3740) of "123456789".
    const bytes_t digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(sim::crc16(digits), 0x29B1);
    // With no input the checksum stays at its initial value.
    EXPECT_EQ(sim::crc16({}), 0xFFFF);
    EXPECT_EQ(sim::make_frame(0x0102, {}), frame_0102);
    // A response is framed like a request: command 0x0010 with the single byte 0x01 gives the same
    // bytes as frame_0010.
    EXPECT_EQ(sim::make_response(0x0010, 0x01), frame_0010);
}

}  // namespace
