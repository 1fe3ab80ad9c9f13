// SPDX-License-Identifier: MIT
// The records of a firmware file that the library's loader takes but that
// are almost always a mistake: data after the end-of-file record (two files
// joined) and data that changes bytes an earlier record loaded (a
// bootloader laid over an application). The loader keeps both, by its
// contract; other readers of Intel HEX ignore the first and refuse the
// second, so the tool refuses both unless asked for the loader's reading.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velmo::tool {

struct record_doubt_t {
    uint32_t line = 0;
    const char* reason = "";  // "data_after_end" or "overlap"
    std::string message;
};

// The first such record of text, which the loader has taken whole.
std::optional<record_doubt_t> doubt_records(std::span<const uint8_t> text);

}  // namespace velmo::tool
