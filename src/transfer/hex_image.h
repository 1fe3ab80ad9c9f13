// SPDX-License-Identifier: MIT
// Intel HEX text laid out in a 128 KiB image whose unloaded bytes are 0xFF,
// over storage it is given: the loader's own state is small enough for a
// host thread's stack.
// The reader is strict: one record per line, every field at a fixed
// position, each line checked whole before any of it is loaded, and nothing
// read outside the text or the line, or written outside a buffer.
#pragma once

#include <cstdint>

namespace velmo {

// Where and why a load stopped, for a tool that explains a broken file; the
// library itself only says that the text is invalid. Lines and columns count
// from 1.
struct hex_fault_t {
    enum class reason_t : uint8_t {
        none,
        empty_line,
        no_colon,
        bad_character,     // column, character
        record_too_short,  // needed and present: digits after the colon
        bad_checksum,      // stored, expected
        bad_base_record,   // type 02 or 04 whose byte count is not 2
        beyond_image,      // target: the data record's image offset
        line_too_long,
        // Behind the checksum of a last record that has no line feed,
        // something other than padding: column, character. Lines that end
        // in CR alone read so.
        text_after_last_record,
    };

    reason_t reason = reason_t::none;
    uint32_t line = 0;
    uint32_t column = 0;
    char character = 0;
    uint32_t needed = 0;
    uint32_t present = 0;
    uint8_t stored = 0;    // the record's checksum byte
    uint8_t expected = 0;  // the one that makes the record's sum 0
    uint8_t record_type = 0;
    uint8_t byte_count = 0;
    uint64_t target = 0;
};

class hex_image_t {
public:
    static constexpr uint32_t image_size = 131072;
    // With the line feed. The longest valid record (255 data bytes) needs
    // 523 with CR LF, which leaves room for a few trailing spaces.
    static constexpr uint32_t line_capacity = 530;
    static constexpr uint32_t page_size = 256;

    // image: image_size bytes that each load rewrites whole; not owned.
    // The line and record buffers are left as they are: a load writes each
    // byte before it reads it.
    // cppcheck-suppress uninitMemberVar
    explicit hex_image_t(uint8_t* image) noexcept : image_(image) {}
    hex_image_t(const hex_image_t&) = delete;
    hex_image_t& operator=(const hex_image_t&) = delete;

    // Reads exactly length characters of text into a fresh image. False at
    // the first line that is not a valid record, is longer than the line
    // buffer, or loads data at or past image_size; the image is then of no
    // use. Behind the last line feed, padding (NUL, space, tab, CR, 0x1A) is
    // dropped however long it is; anything else there is read as a last
    // line, which must be one record with only padding behind it.
    bool load(const char* text, uint32_t length) noexcept;

    const uint8_t* image() const noexcept { return image_; }
    // After a load that failed: its first fault. reason_t::none otherwise.
    const hex_fault_t& fault() const noexcept { return fault_; }
    // The smallest multiple of page_size above the last byte other than
    // 0xFF, 0 when there is none. Meaningful after a load that succeeded.
    uint32_t extent_end() const noexcept { return extent_end_; }

private:
    // Decodes and checks the line buffer as one record; a type 02 or 04
    // record sets its base here.
    bool parse_record() noexcept;
    // The text behind the last line feed.
    bool load_tail(const char* tail, uint32_t length) noexcept;
    // Reads count bytes, two hex digits each, from the line at position.
    bool read_bytes(uint32_t position, uint32_t count, uint8_t* out) noexcept;
    // Records reason for the current line; always false.
    bool fail(hex_fault_t::reason_t reason) noexcept;
    // Copies a data record's bytes into the image; false when they do not fit.
    bool store_data() noexcept;
    void find_extent() noexcept;

    uint8_t* const image_;
    char line_[line_capacity];
    // Characters in line_, the line feed included once the line is complete.
    uint32_t line_length_ = 0;
    // The record's data bytes followed by its checksum.
    uint8_t record_data_[256];
    uint8_t byte_count_ = 0;
    uint8_t record_type_ = 0;
    uint16_t address_ = 0;
    uint32_t segment_base_ = 0;
    uint32_t linear_base_ = 0;
    uint32_t extent_end_ = 0;
    // Lines read so far, the current one included.
    uint32_t line_number_ = 0;
    hex_fault_t fault_;
};

}  // namespace velmo
