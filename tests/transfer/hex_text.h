// SPDX-License-Identifier: MIT
// Intel HEX records written for tests, with correct checksums.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace velmo::hex_text {

// Builds the byte list first and only then turns it to text, so the checksum covers the same bytes
// that are printed. The count field is one byte, so data must hold at most 255 bytes.
inline std::string record(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                                  static_cast<uint8_t>(address), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t byte : bytes) {
        sum = static_cast<uint8_t>(sum + byte);
    }
    // The negated sum makes the whole record add up to 0 modulo 256: linear_base(1) sums
    // 02+00+00+04+00+01 to 07, so the checksum is F9.
    bytes.push_back(static_cast<uint8_t>(-sum));
    std::string line = ":";
    for (uint8_t byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", byte);
        line += digits;
    }
    return line + "\n";
}

inline std::string data(uint16_t address, const std::vector<uint8_t>& bytes) {
    return record(0x00, address, bytes);
}

inline std::string linear_base(uint16_t upper) {
    return record(0x04, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
}

// bytes placed at image offset 0 onward, 32 to a record, with a linear base
// record at every 64 KiB.
inline std::string image(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (size_t at = 0; at < bytes.size(); at += 32) {
        // 32 divides 0x10000, so no record straddles a base change. At offset 0x10020 the base is
        // 1 and the record's address 0x0020.
        if (at % 0x10000 == 0) {
            text += linear_base(static_cast<uint16_t>(at >> 16));
        }
        const size_t end = at + 32 < bytes.size() ? at + 32 : bytes.size();
        text += data(static_cast<uint16_t>(at),
                     std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(at),
                                          bytes.begin() + static_cast<ptrdiff_t>(end)));
    }
    // Empty input yields this end record alone.
    return text + ":00000001FF\n";
}

}  // namespace velmo::hex_text
