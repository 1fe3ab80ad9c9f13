// SPDX-License-Identifier: MIT
// A firmware file read with the library's own Intel HEX loader, so that the
// tool judges a file exactly as SetFirmware will, and can say where and why
// a broken one stops.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"

namespace velmo {
struct hex_fault_t;
}

namespace velmo::tool {

struct firmware_file_t {
    std::string path;
    bytes_t text;
    bytes_t image;  // 128 KiB, 0xFF where nothing was loaded
    // The bytes other than 0xFF lie from data_start to below data_end.
    uint32_t data_start = 0;
    uint32_t data_end = 0;
    uint32_t extent_end = 0;  // what the train sends: offset 0 up to here
    uint32_t blocks = 0;
    // What the file lacks without being refused ("no end-of-file record").
    std::vector<std::string> warnings;
};

// Throws failure_t: no input when the file cannot be read, bad input with
// "FILE:LINE: reason" when it is not valid, ends inside a record, holds
// nothing to send, or (unless as_loaded) holds data after its end-of-file
// record or records that overlap with other bytes (record_check.h). Fills
// the report with the verdict either way.
firmware_file_t load_firmware(const std::string& path, bool as_loaded = false);

// "checksum mismatch: the record says 0x1f, its bytes need 0x1e"
std::string fault_text(const hex_fault_t& fault);

// Extent, block count and the command words of the train, one per line.
std::string describe(const firmware_file_t& firmware);

}  // namespace velmo::tool
