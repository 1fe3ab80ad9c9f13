// SPDX-License-Identifier: MIT
// Every frame the soak queues must be unique, or an answer could not tell
// which request it answers: the blocks of every train, whatever its size
// and whether the library stages it (firmware, padded to its last page)
// or not.
#include "train.h"

#include <gtest/gtest.h>

#include <set>

#include "wire.h"

namespace soak {
namespace {

TEST(TrainsTest, NoTwoBlocksOfARunAreAlike) {
    std::mt19937_64 rng = stream(1, 0);
    std::set<sim::token_t> seen;
    size_t blocks = 0;
    for (uint64_t id = 1; id <= 3000; ++id) {
        sim::bytes_t image = junk(rng, train_size(rng, 4 * block_size));
        tag_blocks(image, id << 8);
        const firmware_t firmware = make_firmware(rng, id << 8 | 1, 4 * block_size);
        for (const sim::token_t token : block_tokens(image, 0x00D1, 0x00D2, 0x00D3, 0x00D3)) {
            ++blocks;
            EXPECT_TRUE(seen.insert(token).second) << "image " << id << " of " << image.size() << " bytes";
        }
        for (const sim::token_t token : block_tokens(firmware.staged, 0x00C1, 0x00C2, 0x00C3, 0x00C1)) {
            ++blocks;
            EXPECT_TRUE(seen.insert(token).second)
                << "firmware " << id << " staged " << firmware.staged.size();
        }
    }
    EXPECT_GT(blocks, 6000U);
}

TEST(TrainsTest, FirmwareIsStagedToTheEndOfItsLastPage) {
    std::mt19937_64 rng = stream(2, 0);
    for (int i = 0; i < 500; ++i) {
        const firmware_t firmware = make_firmware(rng, static_cast<uint64_t>(i), 4 * block_size);
        ASSERT_EQ(firmware.staged.size() % 256, 0U);
        const auto last = std::find_if(firmware.staged.rbegin(), firmware.staged.rend(),
                                       [](uint8_t byte) { return byte != 0xFF; });
        ASSERT_NE(last, firmware.staged.rend());
        EXPECT_LT(static_cast<size_t>(last - firmware.staged.rbegin()), 256U)
            << "data in the last page, else the library stages less";
    }
}

}  // namespace
}  // namespace soak
