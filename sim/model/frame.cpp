// SPDX-License-Identifier: MIT
// The device's own frame codec and CRC, independent of the library's.
#include <algorithm>
#include <array>

#include "sim/model/device_model.h"

namespace sim {
namespace {

// Builds frames and responses, computes checksums and request tokens, and takes payloads and
// tokens out of frames again. make_response() puts the status ahead of the data and leaves the
// rest to make_frame(). The offsets used for reading have to match what make_frame() writes: 8
// bytes of head, the payload, then 2 bytes of checksum, with numbers low byte first.
constexpr uint16_t polynomial = 0x1021;
constexpr size_t frame_overhead = 10;  // sync pair, length, command, checksum

constexpr std::array<uint16_t, 256> make_crc_table() {
    std::array<uint16_t, 256> table{};
    for (size_t i = 0; i < table.size(); ++i) {
        auto value = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit) {
            // The top bit is read before the shift drops it. For i = 1 it is set only in the
            // eighth round, so table[1] is 0x1021, the polynomial itself.
            const bool top = (value & 0x8000U) != 0;
            value = static_cast<uint16_t>(value << 1);
            if (top) {
                value ^= polynomial;
            }
        }
        table[i] = value;
    }
    return table;
}

constexpr std::array<uint16_t, 256> crc_table = make_crc_table();

void put_le(bytes_t& out, uint64_t value, int count) {
    for (int i = 0; i < count; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

}  // namespace

uint16_t crc16(std::span<const uint8_t> bytes) {
    uint16_t crc = 0xFFFF;
    for (const uint8_t byte : bytes) {
        crc = static_cast<uint16_t>((crc << 8) ^ crc_table[((crc >> 8) ^ byte) & 0xFFU]);
    }
    return crc;
}

bytes_t make_frame(uint16_t command, std::span<const uint8_t> payload) {
    bytes_t frame;
    frame.reserve(payload.size() + frame_overhead);
    frame.push_back(0x1B);
    frame.push_back(0xFD);
    // The length covers the checksum as well: 3 payload bytes give 5, in a frame of 13 bytes.
    put_le(frame, payload.size() + 2, 4);
    put_le(frame, command, 2);
    frame.insert(frame.end(), payload.begin(), payload.end());
    // crc16() runs before put_le() appends anything, so the checksum covers all bytes ahead of it,
    // sync pair included.
    put_le(frame, crc16(frame), 2);
    return frame;
}

bytes_t make_response(uint16_t command, uint8_t status, std::span<const uint8_t> data) {
    bytes_t payload;
    payload.reserve(data.size() + 1);
    payload.push_back(status);
    payload.insert(payload.end(), data.begin(), data.end());
    return make_frame(command, payload);
}

// The span points into bytes, so it is valid only while the frame lives and its bytes stay
// unchanged.
std::span<const uint8_t> received_frame_t::payload() const {
    if (bytes.size() < frame_overhead) {
        return {};
    }
    return std::span<const uint8_t>(bytes).subspan(8, bytes.size() - frame_overhead);
}

token_t token_of(std::span<const uint8_t> frame) {
    token_t digest = 0xCBF29CE484222325ULL;
    for (const uint8_t byte : frame) {
        digest = (digest ^ byte) * 0x100000001B3ULL;
    }
    return digest;
}

std::optional<token_t> echoed_token(std::span<const uint8_t> response) {
    constexpr size_t token_at = 9;  // behind the head and the status
    // The least is 9 + 8 + 2 = 19 bytes, a response with a token and no further data. Sync pair
    // and checksum are not examined.
    if (response.size() < token_at + token_size + 2) {
        return std::nullopt;
    }
    token_t token = 0;
    for (size_t i = 0; i < token_size; ++i) {
        // The byte is widened first, because as a promoted int it would be too narrow for shifts
        // of up to 56.
        token |= token_t{response[token_at + i]} << (8 * i);
    }
    return token;
}

bytes_t join_payloads(std::span<const received_frame_t> frames) {
    bytes_t joined;
    for (const received_frame_t& frame : frames) {
        const auto payload = frame.payload();
        joined.insert(joined.end(), payload.begin(), payload.end());
    }
    return joined;
}

}  // namespace sim
