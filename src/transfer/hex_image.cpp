// SPDX-License-Identifier: MIT
#include "transfer/hex_image.h"

#include <cstring>

namespace velmo {

namespace {

constexpr uint8_t record_data = 0x00;
constexpr uint8_t record_segment_base = 0x02;
constexpr uint8_t record_linear_base = 0x04;
constexpr uint32_t data_position = 9;

// The value of one hex digit, or -1. Small letters spell the same digits as
// capitals; every other character makes the line invalid.
int digit_value(char c) noexcept {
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

// What a host may leave behind the text in its buffer; 0x1A ends a DOS text
// file, and XMODEM fills its last block with it.
bool is_padding(char c) noexcept {
    return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\x1A';
}

uint8_t sum_of(const uint8_t* bytes, uint32_t count) noexcept {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        sum += bytes[i];
    }
    return static_cast<uint8_t>(sum);
}

}  // namespace

bool hex_image_t::load(const char* text, uint32_t length) noexcept {
    std::memset(image_, 0xFF, image_size);
    segment_base_ = 0;
    linear_base_ = 0;
    line_length_ = 0;
    line_number_ = 1;
    fault_ = {};
    // A line is judged too long only once its line feed comes: a host may
    // pass its whole buffer, and the padding behind the last line feed is
    // dropped unparsed whatever its length.
    bool overlong = false;
    uint32_t tail = 0;  // where the text behind the last line feed begins
    for (uint32_t i = 0; i < length; ++i) {
        if (line_length_ == line_capacity) {
            overlong = true;
        } else {
            line_[line_length_++] = text[i];
        }
        if (text[i] != '\n') {
            continue;
        }
        if (overlong) {
            return fail(hex_fault_t::reason_t::line_too_long);
        }
        if (!parse_record() || !store_data()) {
            return false;
        }
        line_length_ = 0;
        ++line_number_;
        tail = i + 1;
    }
    if (!load_tail(text + tail, length - tail)) {
        return false;
    }
    find_extent();
    return true;
}

// A text whose last record has no line feed, or whose lines end in CR
// alone, would otherwise load nothing and be taken as one without data.
// Padding alone is dropped; anything else must be one whole record, with
// nothing but padding behind its checksum (a CR followed by more records
// is not taken for a line end).
bool hex_image_t::load_tail(const char* tail, uint32_t length) noexcept {
    while (length > 0 && is_padding(tail[length - 1])) {
        --length;
    }
    if (length == 0) {
        return true;
    }
    if (length + 1 > line_capacity) {
        return fail(hex_fault_t::reason_t::line_too_long);
    }
    std::memcpy(line_, tail, length);
    line_[length] = '\n';
    line_length_ = length + 1;
    if (!parse_record()) {
        return false;
    }
    for (uint32_t i = data_position + 2 * (byte_count_ + 1U); i < length; ++i) {
        if (!is_padding(line_[i])) {
            fault_.column = i + 1;
            fault_.character = line_[i];
            return fail(hex_fault_t::reason_t::text_after_last_record);
        }
    }
    return store_data();
}

bool hex_image_t::fail(hex_fault_t::reason_t reason) noexcept {
    fault_.reason = reason;
    fault_.line = line_number_;
    return false;
}

bool hex_image_t::read_bytes(uint32_t position, uint32_t count, uint8_t* out) noexcept {
    // Only the line's own characters: the buffer past its line feed may still
    // hold a longer line read before. A carriage return before the line feed
    // ends the line too, so that a short record reads as short either way.
    uint32_t end = line_length_ - 1;
    if (end > 0 && line_[end - 1] == '\r') {
        --end;
    }
    if (position + 2 * count > end) {
        fault_.needed = position - 1 + 2 * count;
        fault_.present = end > 0 ? end - 1 : 0;
        return fail(hex_fault_t::reason_t::record_too_short);
    }
    for (uint32_t i = 0; i < 2 * count; ++i) {
        if (digit_value(line_[position + i]) < 0) {
            fault_.column = position + i + 1;
            fault_.character = line_[position + i];
            return fail(hex_fault_t::reason_t::bad_character);
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        const int high = digit_value(line_[position + 2 * i]);
        const int low = digit_value(line_[position + 2 * i + 1]);
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

bool hex_image_t::parse_record() noexcept {
    // Whatever stands between the checksum digits and the line feed (CR,
    // spaces) is never looked at.
    if (line_[0] != ':') {
        const bool empty = line_length_ == 1 || (line_length_ == 2 && line_[0] == '\r');
        fault_.column = 1;
        fault_.character = line_[0];
        return fail(empty ? hex_fault_t::reason_t::empty_line : hex_fault_t::reason_t::no_colon);
    }
    uint8_t head[4];
    if (!read_bytes(1, 4, head)) {
        return false;
    }
    byte_count_ = head[0];
    address_ = static_cast<uint16_t>(head[1] << 8 | head[2]);
    record_type_ = head[3];
    fault_.record_type = record_type_;
    fault_.byte_count = byte_count_;
    if (!read_bytes(data_position, byte_count_ + 1U, record_data_)) {
        return false;
    }
    const uint8_t sum = static_cast<uint8_t>(sum_of(head, 4) + sum_of(record_data_, byte_count_));
    const uint8_t stored = record_data_[byte_count_];
    if (static_cast<uint8_t>(sum + stored) != 0) {
        fault_.stored = stored;
        fault_.expected = static_cast<uint8_t>(-sum);
        return fail(hex_fault_t::reason_t::bad_checksum);
    }
    if (record_type_ != record_segment_base && record_type_ != record_linear_base) {
        return true;
    }
    if (byte_count_ != 2) {
        return fail(hex_fault_t::reason_t::bad_base_record);
    }
    const uint32_t base = static_cast<uint32_t>(record_data_[0] << 8 | record_data_[1]);
    if (record_type_ == record_segment_base) {
        segment_base_ = base << 4;
    } else {
        linear_base_ = base << 16;
    }
    return true;
}

bool hex_image_t::store_data() noexcept {
    if (record_type_ != record_data) {
        return true;
    }
    // Both bases together may pass 32 bits.
    const uint64_t target = uint64_t{address_} + segment_base_ + linear_base_;
    if (target + byte_count_ > image_size) {
        fault_.target = target;
        return fail(hex_fault_t::reason_t::beyond_image);
    }
    std::memcpy(image_ + target, record_data_, byte_count_);
    return true;
}

void hex_image_t::find_extent() noexcept {
    uint32_t end = image_size;
    while (end > 0 && image_[end - 1] == 0xFF) {
        --end;
    }
    extent_end_ = (end + page_size - 1) / page_size * page_size;
}

}  // namespace velmo
