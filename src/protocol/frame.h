// SPDX-License-Identifier: MIT
// The wire frame, the same in both directions (multi-byte fields low byte
// first):
//   1B FD | L (u32) | command (u16) | payload (L - 2 bytes) | CRC-16 (u16)
// L counts command word and payload; the CRC-16/CCITT-FALSE covers every
// byte before it. Nothing is escaped: the length alone delimits a frame.
#pragma once

#include <array>
#include <cstdint>

namespace velmo {

inline constexpr uint8_t frame_sync_1 = 0x1B;
inline constexpr uint8_t frame_sync_2 = 0xFD;
// Sync pair, length field and command word.
inline constexpr uint32_t frame_head_size = 8;
// Head and checksum: a frame is payload size + 10 bytes.
inline constexpr uint32_t frame_overhead = 10;

// The CRC-16 table (polynomial 0x1021, most significant bit first), built
// at compile time; constant, so nothing can change it.
extern const std::array<uint16_t, 256> crc16_table;

// Little-endian fields, as every multi-byte field of a frame is stored.
inline uint16_t read_le16(const uint8_t* at) noexcept { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
inline uint32_t read_le32(const uint8_t* at) noexcept {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// The length field L of the frame at frame (at least 6 bytes readable).
inline uint32_t frame_length_field(const uint8_t* frame) noexcept { return read_le32(frame + 2); }

// CRC-16/CCITT-FALSE: initial 0xFFFF, no reflection, no final XOR.
uint16_t frame_crc16(const uint8_t* bytes, uint32_t count) noexcept;

// Writes a whole frame at out (room for payload_size + 10 bytes) and
// returns its size. payload is not read when payload_size is 0.
uint32_t encode_frame(uint16_t command, const uint8_t* payload, uint32_t payload_size, uint8_t* out) noexcept;

// Decoded view of one received frame; data points into the receive buffer
// and is valid only while the frame is being dispatched.
struct frame_header_t {
    uint32_t length;
    uint16_t command;
    uint8_t status;
    const uint8_t* data;
    uint16_t checksum;
};

// Decodes the frame of total bytes at frame (total >= 8), as total says: its
// length field is read as it stands. For frames of fewer than 9 bytes the
// status lies outside the frame and reads as 0.
frame_header_t decode_frame_header(const uint8_t* frame, uint32_t total) noexcept;

// The checksum of the first total - 2 bytes matches the last two.
bool frame_verifies(const frame_header_t& header, const uint8_t* frame, uint32_t total) noexcept;

}  // namespace velmo
