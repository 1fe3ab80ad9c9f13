// SPDX-License-Identifier: MIT
#include "io/read_stream.h"

#include "host_call.h"
#include "usb/device.h"

namespace velmo {

namespace {
constexpr int32_t direction_write = 0;
constexpr int32_t direction_read = 1;

int32_t as_device_length(uint32_t length) {
    return length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
}
}  // namespace

// A success leaves last_error as it is: -7, a good transfer, then -7 again reports once.
uint32_t velmo_read_stream_t::settle(int32_t result, int32_t& last_error, int32_t direction) {
    if (result >= 0) {
        return static_cast<uint32_t>(result);
    }
    if (result != last_error) {
        call_host(error_callback_, direction, result);
        last_error = result;
    }
    return 0;
}

uint32_t velmo_read_stream_t::read(uint8_t* buffer, uint32_t length) {
    const int32_t result = device_.read(buffer, as_device_length(length));
    return settle(result, last_read_error_, direction_read);
}

uint32_t velmo_read_stream_t::read_within(uint8_t* buffer, uint32_t length, int32_t timeout_ms) {
    const int32_t result = device_.read_within(buffer, as_device_length(length), timeout_ms);
    // Stored before the time-out returns, so a quiet read clears an earlier failure.
    last_read_failed_ = result < 0 && result != device_timed_out;
    if (result == device_timed_out) {
        return 0;
    }
    return settle(result, last_read_error_, direction_read);
}

uint32_t velmo_read_stream_t::write(const uint8_t* buffer, uint32_t length) {
    const int32_t result = device_.write(buffer, as_device_length(length));
    return settle(result, last_write_error_, direction_write);
}

write_outcome_t velmo_read_stream_t::write_frames(const uint8_t* buffer, uint32_t length) {
    const int32_t result = device_.write(buffer, as_device_length(length));
    settle(result, last_write_error_, direction_write);
    if (result >= 0) {
        return write_outcome_t::sent;
    }
    return transfer_left_nothing(result) ? write_outcome_t::nothing_left : write_outcome_t::unclear;
}

int32_t velmo_read_stream_t::status() {
    // Negated as unsigned, which cannot overflow: write error -1 and read error -7 give
    // 0x00010007.
    const uint32_t upper = (0U - static_cast<uint32_t>(last_write_error_)) << 16;
    const uint32_t lower = 0U - static_cast<uint32_t>(last_read_error_);
    return static_cast<int32_t>(upper | lower);
}

}  // namespace velmo
