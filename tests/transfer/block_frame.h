// SPDX-License-Identifier: MIT
// Block frames as the device sees them, decoded by hand from the wire layout
// with a bitwise CRC, so that nothing of the library's own encoder is used
// to check it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmo::block_frame {

// CRC-16/CCITT-FALSE, one bit at a time.
inline uint16_t reference_crc16(const uint8_t* bytes, size_t count) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < count; ++i) {
        crc = static_cast<uint16_t>(crc ^ bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? crc << 1 ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

inline std::vector<uint8_t> checksummed(std::vector<uint8_t> frame) {
    const uint16_t crc = reference_crc16(frame.data(), frame.size());
    frame.push_back(static_cast<uint8_t>(crc));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

struct block_t {
    uint16_t command = 0;
    std::vector<uint8_t> payload;
};

// Adds a test failure when the frame's sync pair, length field or checksum
// is wrong.
inline block_t decode(const uint8_t* frame, size_t size) {
    block_t block;
    if (size < 10) {
        ADD_FAILURE() << "frame of " << size << " bytes";
        return block;
    }
    EXPECT_EQ(frame[0], 0x1B);
    EXPECT_EQ(frame[1], 0xFD);
    const uint32_t length = frame[2] | frame[3] << 8 | frame[4] << 16 | static_cast<uint32_t>(frame[5]) << 24;
    EXPECT_EQ(length + 8, size);
    block.command = static_cast<uint16_t>(frame[6] | frame[7] << 8);
    block.payload.assign(frame + 8, frame + size - 2);
    EXPECT_EQ(reference_crc16(frame, size - 2), frame[size - 2] | frame[size - 1] << 8);
    return block;
}

inline std::vector<uint8_t> joined(const std::vector<block_t>& blocks) {
    std::vector<uint8_t> bytes;
    for (const block_t& block : blocks) {
        bytes.insert(bytes.end(), block.payload.begin(), block.payload.end());
    }
    return bytes;
}

// Blocks of one code and payload length, repeat times in a row.
struct run_t {
    uint16_t code;
    uint32_t payload;
    uint32_t repeat;
};

// Expects blocks to be exactly the runs, in order.
inline void expect_shape(const std::vector<block_t>& blocks, const std::vector<run_t>& runs) {
    size_t next = 0;
    for (const run_t& run : runs) {
        for (uint32_t i = 0; i < run.repeat; ++i, ++next) {
            ASSERT_LT(next, blocks.size());
            ASSERT_EQ(blocks[next].command, run.code) << "block " << next;
            ASSERT_EQ(blocks[next].payload.size(), run.payload) << "block " << next;
        }
    }
    EXPECT_EQ(next, blocks.size());
}

}  // namespace velmo::block_frame
