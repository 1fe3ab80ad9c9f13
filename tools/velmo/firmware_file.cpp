// SPDX-License-Identifier: MIT
#include "firmware_file.h"

#include <cstdio>
#include <memory>

#include "exit_codes.h"
#include "record_check.h"
#include "report.h"
#include "transfer/hex_image.h"

namespace velmo::tool {
namespace {

constexpr uint32_t block_size = 1024;
// Even one byte a record, 128 KiB of data is below 2 MiB of text.
constexpr uint64_t most_text = 16U << 20;

std::string hex_byte(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

// Pads to at least five digits, enough for the end of a 128 KiB image, 0x20000. Larger values grow
// wider, at most to 16 digits, which still fits the buffer.
std::string hex_offset(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%05llx", static_cast<unsigned long long>(value));
    return text;
}

// Printable ASCII is quoted and the rest is given in hex, so control characters never reach the
// terminal raw: G gives 'G', a carriage return gives byte 0x0d.
std::string character_text(char c) {
    if (c >= 0x20 && c < 0x7F) {
        return std::string("'") + c + "'";
    }
    return "byte " + hex_byte(static_cast<uint8_t>(c));
}

const char* reason_name(hex_fault_t::reason_t reason) {
    using reason_t = hex_fault_t::reason_t;
    // There is no default label, so a compiler that checks enum switches can point out a reason
    // added later but not named here.
    switch (reason) {
        case reason_t::none:
            return "none";
        case reason_t::empty_line:
            return "empty_line";
        case reason_t::no_colon:
            return "no_colon";
        case reason_t::bad_character:
            return "bad_character";
        case reason_t::record_too_short:
            return "record_too_short";
        case reason_t::bad_checksum:
            return "bad_checksum";
        case reason_t::bad_base_record:
            return "bad_base_record";
        case reason_t::beyond_image:
            return "beyond_image";
        case reason_t::line_too_long:
            return "line_too_long";
        case reason_t::text_after_last_record:
            return "text_after_last_record";
    }
    return "unknown";
}

// The loader took every line, so each starts ":LLAAAATT".
bool has_end_record(const bytes_t& text) {
    bool line_start = true;
    for (size_t i = 0; i + 9 <= text.size(); ++i) {
        // Offsets 7 and 8 from the colon hold the record type: in ":00000001FF" they are the "01"
        // before the checksum. The loop bound keeps both reads inside the text, and a text under 9
        // bytes is simply not searched.
        if (line_start && text[i] == ':' && text[i + 7] == '0' && text[i + 8] == '1') {
            return true;
        }
        line_start = text[i] == '\n';
    }
    return false;
}

[[noreturn]] void reject(const std::string& path, uint32_t line, const char* reason,
                         const std::string& text) {
    report_set("valid", false);
    report_set("fault", report_object_t{{"line", line == 0 ? report_value_t(nullptr) : report_value_t(line)},
                                        {"reason", reason},
                                        {"message", text}});
    throw failure_t{exit_bad_input, path + (line == 0 ? "" : ":" + std::to_string(line)) + ": " + text};
}

}  // namespace

// Each reason reads only the fault fields that its message needs; what the others hold does not
// matter.
std::string fault_text(const hex_fault_t& fault) {
    using reason_t = hex_fault_t::reason_t;
    switch (fault.reason) {
        case reason_t::none:
            return "no fault";
        case reason_t::empty_line:
            return "empty line (every line must be a record starting with ':')";
        case reason_t::no_colon:
            return "line does not start with ':' but with " + character_text(fault.character);
        case reason_t::bad_character:
            return "bad character " + character_text(fault.character) + " at column " +
                   std::to_string(fault.column) + " (a hex digit was expected)";
        case reason_t::record_too_short:
            return "record too short: byte count " + std::to_string(fault.byte_count) + " needs " +
                   std::to_string(fault.needed) + " hex digits after the ':', the line has " +
                   std::to_string(fault.present);
        case reason_t::bad_checksum:
            return "checksum mismatch: the record says " + hex_byte(fault.stored) + ", its bytes need " +
                   hex_byte(fault.expected);
        case reason_t::bad_base_record:
            return "address record of type " + hex_byte(fault.record_type) + " with byte count " +
                   std::to_string(fault.byte_count) + " (must be 2)";
        case reason_t::beyond_image:
            return "data beyond 128 KiB: a record of " + std::to_string(fault.byte_count) +
                   " bytes at image offset " + hex_offset(fault.target) + " does not fit below " +
                   hex_offset(hex_image_t::image_size);
        case reason_t::line_too_long:
            return "line too long: more than " + std::to_string(hex_image_t::line_capacity) +
                   " characters with its line feed";
        case reason_t::text_after_last_record:
            return "text after the last record: " + character_text(fault.character) + " at column " +
                   std::to_string(fault.column) + " (do its lines end in CR alone?)";
    }
    return "unknown fault";
}

firmware_file_t load_firmware(const std::string& path, bool as_loaded) {
    report_declare({"file", "valid", "warnings", "fault", "data_start", "data_end", "extent_end", "blocks"});
    firmware_file_t firmware;
    firmware.path = path;
    firmware.text = read_file(path, most_text, "128 KiB of Intel HEX is far less");
    firmware.image.resize(hex_image_t::image_size);
    report_set("file", path);
    const auto hex = std::make_unique<hex_image_t>(firmware.image.data());
    if (firmware.text.size() > UINT32_MAX || !hex->load(reinterpret_cast<const char*>(firmware.text.data()),
                                                        static_cast<uint32_t>(firmware.text.size()))) {
        reject(path, hex->fault().line, reason_name(hex->fault().reason), fault_text(hex->fault()));
    }
    if (const auto doubt = as_loaded ? std::nullopt : doubt_records(firmware.text)) {
        reject(path, doubt->line, doubt->reason, doubt->message);
    }
    if (!has_end_record(firmware.text)) {
        firmware.warnings.push_back(path +
                                    ": no end-of-file record (:00000001FF): the file may be cut short");
        std::fprintf(stderr, "velmo: warning: %s\n", firmware.warnings.back().c_str());
    }
    firmware.extent_end = hex->extent_end();
    firmware.data_end = firmware.extent_end;
    while (firmware.data_end > 0 && firmware.image[firmware.data_end - 1] == 0xFF) {
        --firmware.data_end;
    }
    while (firmware.data_start < firmware.data_end && firmware.image[firmware.data_start] == 0xFF) {
        ++firmware.data_start;
    }
    firmware.blocks = (firmware.extent_end + block_size - 1) / block_size;
    report_set("warnings", firmware.warnings);
    if (firmware.blocks == 0) {
        reject(path, 0, "no_data", "nothing to send: no data record holds a byte other than 0xff");
    }
    report_set("valid", true);
    report_set("fault", nullptr);
    report_set("data_start", firmware.data_start);
    report_set("data_end", firmware.data_end);
    report_set("extent_end", firmware.extent_end);
    report_set("blocks", firmware.blocks);
    return firmware;
}

std::string describe(const firmware_file_t& firmware) {
    std::string codes;
    if (firmware.blocks == 1) {
        codes = "c1";
    } else if (firmware.blocks == 2) {
        codes = "c1 c3";
    } else {
        // The first block is c1, the last c3 and those between c2: 5 blocks read "c1, 3 x c2, c3".
        // The subtraction needs at least 2 blocks, which holds because load_firmware rejects 0 and
        // the case of 1 is handled above.
        codes = "c1, " + std::to_string(firmware.blocks - 2) + " x c2, c3";
    }
    // Both end offsets are exclusive. The sent range starts at 0 even when the data starts later,
    // so it can be longer than the data range.
    return "data: " + hex_offset(firmware.data_start) + " to " + hex_offset(firmware.data_end) +
           "\nsent: " + hex_offset(0) + " to " + hex_offset(firmware.extent_end) + " (" +
           std::to_string(firmware.extent_end) + " bytes)\nblocks: " + std::to_string(firmware.blocks) +
           " of up to 1024 bytes\ncodes: " + codes + "\n";
}

}  // namespace velmo::tool
