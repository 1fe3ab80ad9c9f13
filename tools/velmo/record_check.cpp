// SPDX-License-Identifier: MIT
#include "record_check.h"

#include <cstdio>
#include <vector>

#include "transfer/hex_image.h"

namespace velmo::tool {
namespace {

// The loader took every line, so every digit is one.
uint8_t digit(uint8_t c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); }

// Here at counts characters of the record, not bytes: "3F" at that place gives 0x3F.
uint8_t byte_at(const uint8_t* record, size_t at) {
    return static_cast<uint8_t>(digit(record[at]) << 4 | digit(record[at + 1]));
}

// High byte first, four digits in all: "1234" gives 0x1234.
uint32_t word_at(const uint8_t* record, size_t at) {
    return uint32_t{byte_at(record, at)} << 8 | byte_at(record, at + 2);
}

std::string offset_text(uint32_t offset) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%05x", static_cast<unsigned>(offset));
    return text;
}

std::string byte_text(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

// Which line loaded each byte of the image, and with what.
struct loaded_t {
    // Lines count from 1, so 0 marks a byte that no record has loaded; its value then means
    // nothing.
    std::vector<uint32_t> line = std::vector<uint32_t>(hex_image_t::image_size, 0);
    std::vector<uint8_t> value = std::vector<uint8_t>(hex_image_t::image_size, 0);
};

std::optional<record_doubt_t> load_data(loaded_t& loaded, const uint8_t* record, uint32_t line,
                                        uint32_t target) {
    const uint8_t count = byte_at(record, 1);
    for (uint32_t i = 0; i < count; ++i) {
        // Not checked against image_size here: the record must lie within the image.
        const uint32_t at = target + i;
        // Data begins at character 9, after the colon, count, address and type, two digits a byte.
        const uint8_t value = byte_at(record, 9 + 2 * size_t{i});
        // Loading the same value again is no doubt; the byte is then put down to the later line.
        if (loaded.line[at] != 0 && loaded.value[at] != value) {
            return record_doubt_t{line, "overlap",
                                  "overlaps line " + std::to_string(loaded.line[at]) + ": the byte at " +
                                      offset_text(at) + " was " + byte_text(loaded.value[at]) + " there, " +
                                      byte_text(value) +
                                      " here (a file laid over another?); --as-loaded takes the later bytes "
                                      "as the library does"};
        }
        loaded.line[at] = line;
        loaded.value[at] = value;
    }
    return std::nullopt;
}

}  // namespace

// Walks the records once in file order, keeping the address bases as it goes, and stops at the
// first doubt. Digits and lengths are not checked, so the text must have passed the loader.
std::optional<record_doubt_t> doubt_records(std::span<const uint8_t> text) {
    loaded_t loaded;
    uint32_t segment_base = 0;
    uint32_t linear_base = 0;
    uint32_t end_line = 0;
    uint32_t line = 0;
    for (size_t start = 0; start < text.size();) {
        size_t feed = start;
        while (feed < text.size() && text[feed] != '\n') {
            ++feed;
        }
        if (feed == text.size()) {
            break;  // the loader drops an unterminated last line
        }
        const uint8_t* record = text.data() + start;
        start = feed + 1;
        ++line;
        const uint8_t type = byte_at(record, 7);
        // Only the first end record is kept, as the message names its line.
        if (type == 0x01 && end_line == 0) {
            end_line = line;
        } else if (type == 0x02) {
            // A base holds until the next record of its type: 0x1000 here gives 0x10000.
            segment_base = word_at(record, 9) << 4;
        } else if (type == 0x04) {
            linear_base = word_at(record, 9) << 16;
        }
        // A data record without bytes loads nothing, so it is accepted even after the end record.
        if (type != 0x00 || byte_at(record, 1) == 0) {
            continue;
        }
        if (end_line != 0) {
            return record_doubt_t{line, "data_after_end",
                                  "data after the end-of-file record of line " + std::to_string(end_line) +
                                      " (two files joined?); --as-loaded loads it as the library does"};
        }
        // Both bases are added: address 0x0100 with a linear base of 0x10000 gives 0x10100.
        const uint32_t target = word_at(record, 3) + segment_base + linear_base;
        if (auto doubt = load_data(loaded, record, line, target)) {
            return doubt;
        }
    }
    return std::nullopt;
}

}  // namespace velmo::tool
