// SPDX-License-Identifier: MIT
#include "protocol/frame.h"

#include <cstring>

namespace velmo {

namespace {

constexpr uint16_t crc_polynomial = 0x1021;
constexpr uint16_t crc_initial = 0xFFFF;

constexpr std::array<uint16_t, 256> make_table() {
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        // Entry i is the register left after byte i, placed in the top half, has gone through
        // eight shifts, so frame_crc16 needs one lookup per byte. Entry 1 is 0x1021: its bit
        // reaches the top only at the last shift.
        uint32_t value = i << 8;
        for (int step = 0; step < 8; ++step) {
            value = (value & 0x8000U) != 0 ? (value << 1) ^ crc_polynomial : value << 1;
            value &= 0xFFFFU;
        }
        table[i] = static_cast<uint16_t>(value);
    }
    return table;
}

void put_u16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void put_u32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

}  // namespace

// The extern declaration in the header gives this constexpr external linkage.
constexpr std::array<uint16_t, 256> crc16_table = make_table();

uint16_t frame_crc16(const uint8_t* bytes, uint32_t count) noexcept {
    uint16_t crc = crc_initial;
    for (uint32_t i = 0; i < count; ++i) {
        crc = static_cast<uint16_t>((crc << 8) ^ crc16_table[((crc >> 8) ^ bytes[i]) & 0xFFU]);
    }
    return crc;
}

uint32_t encode_frame(uint16_t command, const uint8_t* payload, uint32_t payload_size,
                      uint8_t* out) noexcept {
    out[0] = frame_sync_1;
    out[1] = frame_sync_2;
    // A payload of 3 bytes gives L = 5, the checksum at offsets 11 and 12, and 13 bytes in all.
    put_u32(out + 2, payload_size + 2);
    put_u16(out + 6, command);
    if (payload_size != 0) {
        std::memcpy(out + frame_head_size, payload, payload_size);
    }
    const uint32_t covered = payload_size + frame_head_size;
    put_u16(out + covered, frame_crc16(out, covered));
    return payload_size + frame_overhead;
}

frame_header_t decode_frame_header(const uint8_t* frame, uint32_t total) noexcept {
    frame_header_t header{};
    header.length = frame_length_field(frame);
    header.command = read_le16(frame + 6);
    header.status = total > frame_head_size ? frame[frame_head_size] : 0;
    // Never past the frame's own end, even for the shortest frames.
    header.data = frame + (total > frame_head_size + 1 ? frame_head_size + 1 : total);
    // At total 8 these are the same two bytes as the command.
    header.checksum = read_le16(frame + total - 2);
    return header;
}

bool frame_verifies(const frame_header_t& header, const uint8_t* frame, uint32_t total) noexcept {
    return frame_crc16(frame, total - 2) == header.checksum;
}

}  // namespace velmo
