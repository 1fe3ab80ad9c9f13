// SPDX-License-Identifier: MIT
// Intel HEX text mutated record by record, so that most inputs stay close to
// valid firmware and reach the loader's bases, bounds and extent instead of
// stopping at the first bad character. The check is the one of the plain
// text target.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hex_check.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

using rng_t = std::minstd_rand;

// One line of text. A record line is ':' then as many hex pairs as it spells
// (count, address, type, data, checksum when well formed), then whatever
// stands before the line feed.
struct line_t {
    bool record = false;
    std::vector<uint8_t> bytes;
    bool small_letters = false;
    std::string trailer;  // the whole line when it is no record
    bool terminated = true;
};

int nibble(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

line_t decode(const std::string& text, bool terminated) {
    line_t line;
    line.terminated = terminated;
    size_t at = 1;
    if (!text.empty() && text[0] == ':') {
        for (; at + 1 < text.size() && nibble(text[at]) >= 0 && nibble(text[at + 1]) >= 0; at += 2) {
            line.bytes.push_back(static_cast<uint8_t>(nibble(text[at]) * 16 + nibble(text[at + 1])));
            line.small_letters = line.small_letters || (text[at] >= 'a' || text[at + 1] >= 'a');
        }
    }
    line.record = line.bytes.size() >= 5;
    line.trailer = line.record ? text.substr(at) : text;
    if (!line.record) {
        line.bytes.clear();
    }
    return line;
}

std::vector<line_t> split(const uint8_t* data, size_t size) {
    std::vector<line_t> lines;
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            lines.push_back(decode(current, true));
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (!current.empty()) {
        lines.push_back(decode(current, false));
    }
    return lines;
}

std::string join(const std::vector<line_t>& lines) {
    std::string text;
    for (const line_t& line : lines) {
        if (line.record) {
            const char* digits = line.small_letters ? "0123456789abcdef" : "0123456789ABCDEF";
            text += ':';
            for (uint8_t b : line.bytes) {
                text += digits[b >> 4];
                text += digits[b & 15];
            }
        }
        text += line.trailer;
        if (line.terminated) {
            text += '\n';
        }
    }
    return text;
}

void fix_checksum(std::vector<uint8_t>& bytes) {
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    bytes.back() = static_cast<uint8_t>(-sum);
}

uint8_t random_byte(rng_t& rng) { return static_cast<uint8_t>(rng()); }

// A valid record of a kind the loader treats differently, placed mostly
// where it can land inside the image.
line_t fresh_record(rng_t& rng) {
    line_t line;
    line.record = true;
    const uint8_t type = std::array<uint8_t, 6>{0, 0, 1, 2, 4, 5}[rng() % 6];
    const auto value = static_cast<uint16_t>(rng() % 3 == 0 ? rng() : rng() % 3);
    std::vector<uint8_t> data;
    if (type == 2 || type == 4) {
        data = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    } else if (type == 0) {
        data.resize(rng() % 3 == 0 ? 255 : rng() % 33);
        std::generate(data.begin(), data.end(), [&] { return random_byte(rng); });
    }
    const auto address = static_cast<uint16_t>(rng());
    line.bytes = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                  static_cast<uint8_t>(address), type};
    line.bytes.insert(line.bytes.end(), data.begin(), data.end());
    line.bytes.push_back(0);
    fix_checksum(line.bytes);
    return line;
}

// Changes one field of a record; the checksum is put right again most of
// the time, so that the change itself is what the loader judges.
void mutate_field(line_t& line, rng_t& rng) {
    std::vector<uint8_t>& b = line.bytes;
    switch (rng() % 6) {
        case 0:  // byte count off by one, random, or matching the data
            b[0] = std::array<uint8_t, 4>{static_cast<uint8_t>(b[0] + 1), static_cast<uint8_t>(b[0] - 1),
                                          random_byte(rng), static_cast<uint8_t>(b.size() - 5)}[rng() % 4];
            break;
        case 1:
            b[3] = std::array<uint8_t, 8>{0, 1, 2, 3, 4, 5, 6, random_byte(rng)}[rng() % 8];
            break;
        case 2:
            b[1] = rng() % 2 == 0 ? 0xFF : random_byte(rng);
            b[2] = random_byte(rng);
            break;
        case 3: {  // data grown or shrunk, count following
            const size_t data = b.size() - 5;
            const size_t wanted = rng() % 2 == 0 ? (data + 1) % 256 : rng() % 256;
            b.resize(wanted + 5);
            b[0] = static_cast<uint8_t>(wanted);
            break;
        }
        case 4:
            b[4 + rng() % (b.size() - 4)] = random_byte(rng);
            break;
        default:  // checksum wrong by a random amount, and left so
            b.back() = static_cast<uint8_t>(b.back() + 1 + rng() % 255);
            return;
    }
    if (rng() % 8 != 0) {
        fix_checksum(b);
    }
}

void mutate_ending(line_t& line, rng_t& rng) {
    static const std::array<const char*, 7> trailers = {"", "\r", "  ", "\r  ", " \r", "\t", "\r\r"};
    line.trailer = trailers[rng() % trailers.size()];
    if (rng() % 4 == 0) {
        line.terminated = !line.terminated;
    }
    if (rng() % 4 == 0) {
        line.small_letters = !line.small_letters;
    }
}

// A long tail without a line feed, as a host passing its whole buffer does.
void append_padding(std::vector<line_t>& lines, rng_t& rng) {
    line_t tail;
    tail.terminated = false;
    static const std::array<char, 3> fillers = {'\0', ' ', '\x1A'};
    tail.trailer.assign(rng() % 2048, fillers[rng() % fillers.size()]);
    lines.push_back(tail);
}

// False when the mutation needs a record and there is none.
bool mutate_lines(std::vector<line_t>& lines, rng_t& rng) {
    const size_t pick = lines.empty() ? 0 : rng() % lines.size();
    switch (rng() % 8) {
        case 0:
        case 1:
        case 2:
            if (lines.empty() || !lines[pick].record) {
                return false;
            }
            mutate_field(lines[pick], rng);
            return true;
        case 3:
            if (lines.empty()) {
                return false;
            }
            mutate_ending(lines[pick], rng);
            return true;
        case 4:
            lines.insert(
                lines.begin() + static_cast<ptrdiff_t>(lines.empty() ? 0 : rng() % (lines.size() + 1)),
                fresh_record(rng));
            return true;
        case 5:
            if (lines.empty()) {
                return false;
            }
            if (rng() % 2 == 0) {
                lines.erase(lines.begin() + static_cast<ptrdiff_t>(pick));
            } else {
                lines.insert(lines.begin() + static_cast<ptrdiff_t>(rng() % lines.size()), lines[pick]);
            }
            return true;
        case 6:
            if (lines.size() < 2) {
                return false;
            }
            std::swap(lines[pick], lines[rng() % lines.size()]);
            return true;
        default:
            append_padding(lines, rng);
            return true;
    }
}

size_t emit(const std::string& text, uint8_t* data, size_t max_size) {
    if (text.size() > max_size) {
        return 0;
    }
    std::memcpy(data, text.data(), text.size());
    return text.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_hex_text(data, size);
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
    rng_t rng(seed);
    // Now and then a plain byte mutation, for the characters between the
    // records' fields.
    if (rng() % 16 != 0) {
        std::vector<line_t> lines = split(data, size);
        const unsigned steps = 1 + rng() % 3;
        bool changed = false;
        for (unsigned i = 0; i < steps; ++i) {
            changed = mutate_lines(lines, rng) || changed;
        }
        if (changed) {
            if (const size_t written = emit(join(lines), data, max_size)) {
                return written;
            }
        }
    }
    return LLVMFuzzerMutate(data, size, max_size);
}

extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* data1, size_t size1, const uint8_t* data2,
                                            size_t size2, uint8_t* out, size_t max_out_size,
                                            unsigned int seed) {
    rng_t rng(seed);
    const std::vector<line_t> first = split(data1, size1);
    const std::vector<line_t> second = split(data2, size2);
    std::vector<line_t> lines(first.begin(),
                              first.begin() + static_cast<ptrdiff_t>(rng() % (first.size() + 1)));
    lines.insert(lines.end(), second.begin() + static_cast<ptrdiff_t>(rng() % (second.size() + 1)),
                 second.end());
    return emit(join(lines), out, max_out_size);
}
