#include "firmware_file.h"

#include <cstdio>
#include <memory>

#include "exit_codes.h"
#include "transfer/hex_image.h"

namespace velmo::tool {
namespace {

constexpr uint32_t block_size = 1024;

std::string hex_byte(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

std::string hex_offset(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%05llx", static_cast<unsigned long long>(value));
    return text;
}

std::string character_text(char c) {
    if (c >= 0x20 && c < 0x7F) {
        return std::string("'") + c + "'";
    }
    return "byte " + hex_byte(static_cast<uint8_t>(c));
}

}  // namespace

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

firmware_file_t load_firmware(const std::string& path) {
    firmware_file_t firmware;
    firmware.path = path;
    firmware.text = read_file(path);
    firmware.image.resize(hex_image_t::image_size);
    const auto hex = std::make_unique<hex_image_t>(firmware.image.data());
    if (firmware.text.size() > UINT32_MAX || !hex->load(reinterpret_cast<const char*>(firmware.text.data()),
                                                        static_cast<uint32_t>(firmware.text.size()))) {
        throw failure_t{exit_bad_input,
                        path + ":" + std::to_string(hex->fault().line) + ": " + fault_text(hex->fault())};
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
    return firmware;
}

std::string describe(const firmware_file_t& firmware) {
    if (firmware.blocks == 0) {
        return "data: none (every byte 0xff): nothing would be sent\nblocks: 0\n";
    }
    std::string codes;
    if (firmware.blocks == 1) {
        codes = "c1";
    } else if (firmware.blocks == 2) {
        codes = "c1 c3";
    } else {
        codes = "c1, " + std::to_string(firmware.blocks - 2) + " x c2, c3";
    }
    return "data: " + hex_offset(firmware.data_start) + " to " + hex_offset(firmware.data_end) +
           "\nsent: " + hex_offset(0) + " to " + hex_offset(firmware.extent_end) + " (" +
           std::to_string(firmware.extent_end) + " bytes)\nblocks: " + std::to_string(firmware.blocks) +
           " of up to 1024 bytes\ncodes: " + codes + "\n";
}

}  // namespace velmo::tool
