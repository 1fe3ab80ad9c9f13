// SPDX-License-Identifier: MIT
#include "train.h"

#include <algorithm>
#include <cstdio>

#include "wire.h"

namespace soak {
namespace {

// Builds random trains and works out the frames they should become. A firmware image starts as
// junk, may get a run of 0xFF, is tagged and then ends in a zero byte; that finished image yields
// both the hex text and the page-padded bytes expected from it. block_tokens turns such bytes into
// one token per block. The size has to come from train_size before tag_blocks runs, because it
// leaves room for a whole tag in the last block.
constexpr size_t page_size = 256;
constexpr uint8_t unloaded = 0xFF;

void append_record(std::string& text, uint16_t address, uint8_t type, const uint8_t* data, size_t count,
                   const char* line_end) {
    char field[16];
    unsigned sum = static_cast<unsigned>(count) + (address >> 8U) + (address & 0xFFU) + type;
    std::snprintf(field, sizeof field, ":%02X%04X%02X", static_cast<unsigned>(count), address, type);
    text += field;
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(field, sizeof field, "%02X", data[i]);
        text += field;
        sum += data[i];
    }
    // The checksum brings the sum of all record bytes to zero modulo 256; the outer mask turns
    // 0x100 into 00. The end record sums to 1, so it reads :00000001FF.
    std::snprintf(field, sizeof field, "%02X", (0x100U - (sum & 0xFFU)) & 0xFFU);
    text += field;
    text += line_end;
}

std::string hex_text(std::mt19937_64& rng, const sim::bytes_t& image) {
    const size_t row = chance(rng, 0.5) ? 16 : 32;
    const char* const line_end = chance(rng, 0.5) ? "\n" : "\r\n";
    std::string text;
    for (size_t at = 0; at < image.size(); at += row) {
        const size_t count = std::min(row, image.size() - at);
        const auto* data = image.data() + at;
        // A row of nothing but 0xFF gets no record, which is how gaps reach the text. A partly
        // filled row is written whole.
        if (std::all_of(data, data + count, [](uint8_t b) { return b == unloaded; })) {
            continue;
        }
        // Only 16 address bits are kept and no extended address record is written, so an image
        // must fit in 64 KiB.
        append_record(text, static_cast<uint16_t>(at), 0x00, data, count, line_end);
    }
    append_record(text, 0, 0x01, nullptr, 0, line_end);
    if (chance(rng, 0.2)) {
        text.append(draw<size_t>(rng, 1, 700), chance(rng, 0.5) ? '\0' : ' ');
    }
    return text;
}

}  // namespace

size_t train_size(std::mt19937_64& rng, size_t max_size) {
    constexpr size_t tag_size = 8;
    if (chance(rng, 0.1)) {
        return block_size * draw<size_t>(rng, 1, max_size / block_size);
    }
    size_t size = draw<size_t>(rng, tag_size + 1, max_size);
    // A remainder of 1 to 8 grows to 10 to 17: 1029 leaves 5 and becomes 1038, which leaves 14.
    if (size % block_size != 0 && size % block_size <= tag_size) {
        size += tag_size + 1;  // the last byte, which firmware sets, lies behind the tag
    }
    return size;
}

void tag_blocks(sim::bytes_t& bytes, uint64_t id) {
    for (size_t at = 0; at < bytes.size(); at += block_size) {
        // The shift binds tighter than the XOR, so the block index lands in the top 16 bits. Id
        // 0x10000000001 in block 2 gives 0x0002010000000001, stored low byte first.
        const uint64_t tag = id ^ (at / block_size) << 48;
        for (size_t i = 0; i < 8 && at + i < bytes.size(); ++i) {
            bytes[at + i] = static_cast<uint8_t>(tag >> (8 * i));
        }
    }
}

firmware_t make_firmware(std::mt19937_64& rng, uint64_t id, size_t max_size) {
    sim::bytes_t image = junk(rng, train_size(rng, max_size));
    if (chance(rng, 0.5)) {
        const size_t gap = draw<size_t>(rng, 16, 600);
        const size_t at = draw<size_t>(rng, 0, image.size() - 1);
        std::fill(image.begin() + static_cast<ptrdiff_t>(at),
                  image.begin() + static_cast<ptrdiff_t>(std::min(image.size(), at + gap)), unloaded);
    }
    tag_blocks(image, id);
    // This must follow the gap and the tags: a final row of 0xFF would be skipped, and the text
    // would then describe a shorter image than staged.
    image.back() = 0x00;  // data up to the very end
    firmware_t firmware{hex_text(rng, image), image};
    // Rounds up to whole pages: 1038 bytes become 1280, the added ones 0xFF.
    firmware.staged.resize((image.size() + page_size - 1) / page_size * page_size, unloaded);
    return firmware;
}

std::vector<sim::token_t> block_tokens(const sim::bytes_t& source, uint16_t first, uint16_t middle,
                                       uint16_t last, uint16_t lone) {
    const size_t count = (source.size() + block_size - 1) / block_size;
    std::vector<sim::token_t> tokens;
    for (size_t i = 0; i < count; ++i) {
        const uint16_t code = count == 1 ? lone : i == 0 ? first : i == count - 1 ? last : middle;
        const size_t at = i * block_size;
        const std::span<const uint8_t> block(source.data() + at, std::min(block_size, source.size() - at));
        tokens.push_back(sim::token_of(sim::make_frame(code, block)));
    }
    return tokens;
}

}  // namespace soak
