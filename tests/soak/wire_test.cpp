// SPDX-License-Identifier: MIT
// A damaged copy must be a false frame the host rejects as a whole, and
// making one must end, whatever bytes the answer holds.
#include "wire.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "case_name.h"

namespace soak {
namespace {

// Builds a frame from each payload in the table and has damaged() spoil it under 200 seeds. A copy
// passes when its length and first 8 bytes are kept, its CRC no longer fits and no sync pair can
// start after the first two bytes. A damaged() that never ended would hang the test, not fail it.
struct damage_case_t {
    const char* name;
    bytes_t payload;
};
using case_names::PrintTo;

const damage_case_t damage_cases[] = {
    {"PlainPayload", {0x01, 0x42, 0x43}},
    {"SyncPairInThePayload", {0x01, 0x1B, 0xFD, 0x44}},
    {"SyncPairsBackToBack", {0x1B, 0xFD, 0x1B, 0xFD, 0x1B, 0xFD}},
    {"PayloadEndsInTheSyncByte", {0x01, 0x55, 0x1B}},
    {"OnlyTheSyncByte", {0x1B}},
};

class DamagedFrameTest : public testing::TestWithParam<damage_case_t> {};

TEST_P(DamagedFrameTest, KeepsItsHeadAndHoldsNoSyncPairButItsOwn) {
    const bytes_t frame = sim::make_frame(0x0142, GetParam().payload);
    for (uint64_t seed = 0; seed < 200; ++seed) {
        std::mt19937_64 rng = stream(seed, 0);
        const bytes_t damage = damaged(rng, frame);
        // Fatal, because the comparison and the indexing below would read past the end of a
        // shorter copy.
        ASSERT_EQ(damage.size(), frame.size());
        EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 8, damage.begin()));
        const auto body = std::span<const uint8_t>(damage).first(damage.size() - 2);
        // The CRC sits in the last two bytes, low byte first: a tail of 0x34 0x12 reads as 0x1234.
        const auto stored = static_cast<uint16_t>(damage[damage.size() - 2] | damage.back() << 8);
        EXPECT_NE(sim::crc16(body), stored) << "seed " << seed;
        EXPECT_FALSE(may_hold_sync(std::span<const uint8_t>(damage).subspan(2))) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Payloads, DamagedFrameTest, testing::ValuesIn(damage_cases), case_names::by_row);

}  // namespace
}  // namespace soak
