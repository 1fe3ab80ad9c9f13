// SPDX-License-Identifier: MIT
// Bytes as people type and read them: hex arguments in, hex dumps out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::tool {

using bytes_t = std::vector<uint8_t>;

// A hex number with or without 0x, at most max; none when it is not one.
std::optional<uint32_t> parse_hex(std::string_view text, uint32_t max);
// Every word a byte in hex ("1b", "0xFD"); throws failure_t (usage) naming
// the first word that is not.
bytes_t parse_hex_bytes(const std::vector<std::string>& words);
// The whole file, or stdin for "-"; throws failure_t: no input when it
// cannot be read, bad input ("PATH: more than MOST bytes ...: WHY") when it
// holds more than most bytes, found without reading more than most + 1.
bytes_t read_file(const std::string& path, uint64_t most, const std::string& why);

// 16 bytes a line: offset, hex, and the printable characters.
std::string hex_dump(std::span<const uint8_t> bytes);

}  // namespace velmo::tool
