// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "case_name.h"
#include "random_bytes.h"
#include "transfer/block_frame.h"
#include "transfer/queue_fixture.h"
#include "transfer/transfer.h"
#include "velmo_usb.h"

namespace velmo {
namespace {

using case_names::PrintTo;

using block_frame::run_t;

// The largest image an empty queue can take, as a block occupies one queue record. One byte more
// needs a further block and is refused.
constexpr uint32_t whole_queue = request_queue_t::max_queued * block_size;

struct image_case_t {
    const char* name;
    uint32_t size;
    int32_t result;
    // Runs of equal blocks in queue order: block code, payload length, number of such blocks.
    // Empty when nothing is queued, either for an empty image or for a refused one.
    std::vector<run_t> shape;
};

class ImageTrainTest : public queue_fixture_t, public testing::WithParamInterface<image_case_t> {};

TEST_P(ImageTrainTest, CutsTheImageIntoCodedBlocks) {
    const image_case_t& c = GetParam();
    const std::vector<uint8_t> image = test_data::random_bytes(c.size, c.size);
    ASSERT_EQ(queue_image(image.data(), c.size, request_queue()), c.result);
    const std::vector<block_frame::block_t> blocks = drain_blocks();
    block_frame::expect_shape(blocks, c.shape);
    if (c.result == 0) {
        EXPECT_EQ(block_frame::joined(blocks), image);
    }
}

// The sizes sit on both sides of the block edges. A train of one block carries the LAST code, not
// FIRST, and MIDDLE appears from three blocks on: 3000 bytes give 1024 + 1024 + 952.
INSTANTIATE_TEST_SUITE_P(
    sizes, ImageTrainTest,
    testing::Values(
        image_case_t{"empty", 0, 0, {}}, image_case_t{"one_byte", 1, 0, {{IMAGE_BLOCK_LAST, 1, 1}}},
        image_case_t{"one_block", 1024, 0, {{IMAGE_BLOCK_LAST, 1024, 1}}},
        image_case_t{"block_and_a_byte", 1025, 0, {{IMAGE_BLOCK_FIRST, 1024, 1}, {IMAGE_BLOCK_LAST, 1, 1}}},
        image_case_t{"two_blocks", 2048, 0, {{IMAGE_BLOCK_FIRST, 1024, 1}, {IMAGE_BLOCK_LAST, 1024, 1}}},
        image_case_t{
            "three_blocks",
            3000,
            0,
            {{IMAGE_BLOCK_FIRST, 1024, 1}, {IMAGE_BLOCK_MIDDLE, 1024, 1}, {IMAGE_BLOCK_LAST, 952, 1}}},
        image_case_t{"fills_an_empty_queue",
                     whole_queue,
                     0,
                     {{IMAGE_BLOCK_FIRST, 1024, 1},
                      {IMAGE_BLOCK_MIDDLE, 1024, request_queue_t::max_queued - 2},
                      {IMAGE_BLOCK_LAST, 1024, 1}}},
        image_case_t{"one_byte_more_than_fits", whole_queue + 1, ERR_QUEUE_FULL, {}}),
    case_names::by_row);

class ImageFramesTest : public queue_fixture_t {};

// Appends image bytes from up to but not including to, then has the frame checksummed. head is
// taken by value because it grows into the whole frame.
std::vector<uint8_t> frame_of(std::vector<uint8_t> head, const std::vector<uint8_t>& image, size_t from,
                              size_t to) {
    head.insert(head.end(), image.begin() + static_cast<ptrdiff_t>(from),
                image.begin() + static_cast<ptrdiff_t>(to));
    return block_frame::checksummed(head);
}

TEST_F(ImageFramesTest, ThreeThousandBytesMakeTheWorkedFrames) {
    const std::vector<uint8_t> image = test_data::random_bytes(3000, 3000);
    ASSERT_EQ(queue_image(image.data(), 3000, request_queue()), 0);
    const std::vector<std::vector<uint8_t>> frames = drain_frames();
    ASSERT_EQ(frames.size(), 3U);
    EXPECT_EQ(frames[0], frame_of({0x1B, 0xFD, 0x02, 0x04, 0x00, 0x00, 0xD1, 0x00}, image, 0, 1024));
    EXPECT_EQ(frames[1], frame_of({0x1B, 0xFD, 0x02, 0x04, 0x00, 0x00, 0xD2, 0x00}, image, 1024, 2048));
    EXPECT_EQ(frames[2], frame_of({0x1B, 0xFD, 0xBA, 0x03, 0x00, 0x00, 0xD3, 0x00}, image, 2048, 3000));
    EXPECT_EQ(frames[0].size(), 1034U);
    EXPECT_EQ(frames[2].size(), 962U);
}

TEST_F(ImageFramesTest, OneZeroByteMakesTheWorkedFrame) {
    const uint8_t image[1] = {0x00};
    ASSERT_EQ(queue_image(image, 1, request_queue()), 0);
    const std::vector<std::vector<uint8_t>> expected = {
        {0x1B, 0xFD, 0x03, 0x00, 0x00, 0x00, 0xD3, 0x00, 0x00, 0x98, 0xB0}};
    EXPECT_EQ(drain_frames(), expected);
}

// A train that does not fit beside what is queued must leave the queue as
// it was: no block of it goes in, and nothing queued before is lost.
struct crowded_case_t {
    const char* name;
    uint32_t queued;
    uint32_t blocks;
    int32_t result;
};

class CrowdedQueueTest : public queue_fixture_t, public testing::WithParamInterface<crowded_case_t> {};

TEST_P(CrowdedQueueTest, QueuesTheTrainWholeOrNotAtAll) {
    const crowded_case_t& c = GetParam();
    queue_commands(c.queued);
    const uint32_t size = c.blocks * block_size;
    const std::vector<uint8_t> image = test_data::random_bytes(size, size);
    ASSERT_EQ(queue_image(image.data(), size, request_queue()), c.result);
    const std::vector<block_frame::block_t> blocks = drain_blocks();
    ASSERT_EQ(blocks.size(), c.queued + (c.result == 0 ? c.blocks : 0));
    for (uint32_t i = 0; i < c.queued; ++i) {
        ASSERT_EQ(blocks[i].command, 0x0102);
        ASSERT_EQ(blocks[i].payload,
                  (std::vector<uint8_t>{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)}));
    }
    if (c.result == 0) {
        EXPECT_EQ(blocks[c.queued].command, IMAGE_BLOCK_FIRST);
        EXPECT_EQ(blocks.back().command, IMAGE_BLOCK_LAST);
    }
}

INSTANTIATE_TEST_SUITE_P(
    trains, CrowdedQueueTest,
    testing::Values(crowded_case_t{"fits_exactly", 5, request_queue_t::max_queued - 5, 0},
                    crowded_case_t{"one_block_too_many", 5, request_queue_t::max_queued - 4, ERR_QUEUE_FULL},
                    crowded_case_t{"full_queue_refuses_one_block", request_queue_t::max_queued, 1,
                                   ERR_QUEUE_FULL}),
    case_names::by_row);

}  // namespace
}  // namespace velmo
