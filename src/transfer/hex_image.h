// Intel HEX text laid out in a 128 KiB image whose unloaded bytes are 0xFF,
// over storage it is given: the loader's own state is small enough for a
// host thread's stack.
// The reader is strict: one record per line, every field at a fixed
// position, each line checked whole before any of it is loaded, and nothing
// read outside the text or the line, or written outside a buffer.
#pragma once

#include <cstdint>

namespace velmo {

class hex_image_t {
public:
    static constexpr uint32_t image_size = 131072;
    // With the line feed. The longest valid record (255 data bytes) needs
    // 523 with CR LF, which leaves room for a few trailing spaces.
    static constexpr uint32_t line_capacity = 530;
    static constexpr uint32_t page_size = 256;

    // image: image_size bytes that each load rewrites whole; not owned.
    explicit hex_image_t(uint8_t* image) noexcept : image_(image) {}
    hex_image_t(const hex_image_t&) = delete;
    hex_image_t& operator=(const hex_image_t&) = delete;

    // Reads exactly length characters of text into a fresh image. False at
    // the first line that is not a valid record, is longer than the line
    // buffer, or loads data at or past image_size; the image is then of no
    // use. Whatever follows the last line feed is dropped unparsed, however
    // long it is.
    bool load(const char* text, uint32_t length) noexcept;

    const uint8_t* image() const noexcept { return image_; }
    // The smallest multiple of page_size above the last byte other than
    // 0xFF, 0 when there is none. Meaningful after a load that succeeded.
    uint32_t extent_end() const noexcept { return extent_end_; }

private:
    // Decodes and checks the line buffer as one record; a type 02 or 04
    // record sets its base here.
    bool parse_record() noexcept;
    // Reads count bytes, two hex digits each, from the line at position.
    bool read_bytes(uint32_t position, uint32_t count, uint8_t* out) const noexcept;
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
};

}  // namespace velmo
