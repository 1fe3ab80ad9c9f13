// SPDX-License-Identifier: MIT
#include "hex_oracle.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace hex_oracle {
namespace {

constexpr uint64_t image_size = 131072;
constexpr size_t page_size = 256;
constexpr size_t longest_line = 530;  // with its line feed
// What a host may leave behind the text in its buffer, the DOS end-of-file
// byte included.
constexpr std::string_view padding("\0 \t\r\n\x1A", 6);

std::optional<uint8_t> nibble(char c) {
    const std::string_view digits = "0123456789ABCDEF";
    const std::string_view small = "0123456789abcdef";
    if (size_t at = digits.find(c); at != std::string_view::npos) {
        return static_cast<uint8_t>(at);
    }
    if (size_t at = small.find(c); at != std::string_view::npos) {
        return static_cast<uint8_t>(at);
    }
    return std::nullopt;
}

// The bytes spelt by the 2 * count characters at position, if the line
// holds that many digits there.
std::optional<std::vector<uint8_t>> bytes_at(std::string_view line, size_t position, size_t count) {
    if (line.size() < position + 2 * count) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < count; ++i) {
        const auto high = nibble(line[position + 2 * i]);
        const auto low = nibble(line[position + 2 * i + 1]);
        if (!high || !low) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>(*high * 16 + *low));
    }
    return bytes;
}

struct bases_t {
    uint64_t segment = 0;
    uint64_t linear = 0;
};

// One line without its line feed; false when it makes the load fail.
bool take_line(std::string_view line, bases_t& bases, std::vector<uint8_t>& image) {
    if (line.size() + 1 > longest_line || line.empty() || line[0] != ':') {
        return false;
    }
    const auto head = bytes_at(line, 1, 4);
    if (!head) {
        return false;
    }
    const size_t count = (*head)[0];
    const auto body = bytes_at(line, 9, count + 1);
    if (!body) {
        return false;
    }
    unsigned sum = 0;
    for (uint8_t b : *head) {
        sum += b;
    }
    for (uint8_t b : *body) {
        sum += b;
    }
    if (sum % 256 != 0) {
        return false;
    }
    const uint8_t type = (*head)[3];
    const uint64_t address = (*head)[1] * 256U + (*head)[2];
    if (type == 2 || type == 4) {
        if (count != 2) {
            return false;
        }
        const uint64_t value = (*body)[0] * 256U + (*body)[1];
        if (type == 2) {
            bases.segment = value * 16;
        } else {
            bases.linear = value * 65536;
        }
        return true;
    }
    if (type != 0) {
        return true;
    }
    const uint64_t target = address + bases.segment + bases.linear;
    if (target + count > image_size) {
        return false;
    }
    std::copy_n(body->begin(), count, image.begin() + static_cast<ptrdiff_t>(target));
    return true;
}

// Whether only padding follows the checksum of the record the line holds.
bool only_padding_behind(std::string_view line) {
    const size_t count = (*bytes_at(line, 1, 1))[0];
    const size_t end = 9 + 2 * (count + 1);
    return line.substr(end).find_first_not_of(padding) == std::string_view::npos;
}

}  // namespace

reading_t read(std::string_view text) {
    reading_t reading;
    reading.image.assign(image_size, 0xFF);
    bases_t bases;
    for (size_t feed = text.find('\n'); feed != std::string_view::npos; feed = text.find('\n')) {
        ++reading.failed_line;
        if (!take_line(text.substr(0, feed), bases, reading.image)) {
            return reading;
        }
        text.remove_prefix(feed + 1);
    }
    // Behind the last line feed: padding alone is dropped; anything else is
    // one last record, with nothing but padding behind it.
    if (const size_t last = text.find_last_not_of(padding); last != std::string_view::npos) {
        ++reading.failed_line;
        const std::string_view line = text.substr(0, last + 1);
        if (!take_line(line, bases, reading.image) || !only_padding_behind(line)) {
            return reading;
        }
    }
    // The extent counts whole pages: the end is that of the highest page
    // holding a byte other than 0xFF.
    const std::vector<uint8_t> unloaded(page_size, 0xFF);
    size_t pages = image_size / page_size;
    while (pages > 0 &&
           std::memcmp(&reading.image[(pages - 1) * page_size], unloaded.data(), page_size) == 0) {
        --pages;
    }
    reading.extent_end = static_cast<uint32_t>(pages * page_size);
    reading.failed_line = 0;
    reading.loaded = true;
    return reading;
}

}  // namespace hex_oracle
