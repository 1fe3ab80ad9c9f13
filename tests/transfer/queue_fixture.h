// SPDX-License-Identifier: MIT
// The global request queue, empty before and after each test, and read back
// record by record.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "api/process.h"
#include "protocol/request_queue.h"
#include "transfer/block_frame.h"

namespace velmo {

class queue_fixture_t : public testing::Test {
protected:
    void SetUp() override { request_queue().clear(); }
    void TearDown() override { request_queue().clear(); }

    // Pops every queued record, checking what a fresh block record holds
    // beside its frame.
    static std::vector<std::vector<uint8_t>> drain_frames() {
        std::vector<std::vector<uint8_t>> frames;
        while (request_record_t* record = request_queue().peek()) {
            EXPECT_EQ(record->retry_count, 0);
            EXPECT_EQ(record->timer_id, 0);
            EXPECT_EQ(record->command, record->frame[6] | record->frame[7] << 8);
            frames.emplace_back(record->frame, record->frame + record->frame_length);
            request_queue().pop();
        }
        return frames;
    }

    static std::vector<block_frame::block_t> drain_blocks() {
        std::vector<block_frame::block_t> blocks;
        for (const std::vector<uint8_t>& frame : drain_frames()) {
            blocks.push_back(block_frame::decode(frame.data(), frame.size()));
        }
        return blocks;
    }

    // Queues count one-record requests that differ from any block.
    static void queue_commands(uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            request_record_t record;
            const uint8_t payload[2] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
            ASSERT_TRUE(make_request(record, 0x0102, payload, sizeof payload));
            ASSERT_TRUE(request_queue().push(record));
        }
    }
};

}  // namespace velmo
