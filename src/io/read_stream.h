// SPDX-License-Identifier: MIT
// The stream face of the connection's device, used only by the engine's
// receive thread. Failures never come back as results: each change of
// failure code, per direction, goes once to the host's error callback.
#pragma once

#include <cstdint>

#include "io/stream.h"
#include "velmo_usb.h"

namespace velmo {

class idevice_t;

// How a write of frames ended, as far as the device can have seen it.
enum class write_outcome_t {
    sent,
    // Its code says nothing reached the device.
    nothing_left,
    // It failed in a way that does not say (a time-out, an I/O error): part
    // or all of it may have reached the device.
    unclear,
};

class velmo_read_stream_t final : public io_stream_t {
public:
    // device: the open device of the connection, which outlives the stream;
    // not owned.
    velmo_read_stream_t(idevice_t& device, error_callback_t error_callback) noexcept
        : device_(device), error_callback_(error_callback) {}

    uint32_t read(uint8_t* buffer, uint32_t length) override;
    uint32_t write(const uint8_t* buffer, uint32_t length) override;
    // Last write error negated in the upper half, last read error negated in
    // the lower half.
    int32_t status() override;
    ~velmo_read_stream_t() override = default;

    // A write as write() makes it, for frames, and how it ended.
    write_outcome_t write_frames(const uint8_t* buffer, uint32_t length);
    // A read that waits at most timeout_ms. Ending at the time-out with
    // nothing received is "nothing arrived", not a failure: it returns 0 and
    // reports nothing.
    uint32_t read_within(uint8_t* buffer, uint32_t length, int32_t timeout_ms);
    // The last read_within failed (it did not end with bytes or at its
    // time-out): it says nothing of what the device has to send.
    bool last_read_failed() const noexcept { return last_read_failed_; }

private:
    uint32_t settle(int32_t result, int32_t& last_error, int32_t direction);

    idevice_t& device_;
    // Written only by the receive thread, the stream's one user.
    int32_t last_write_error_ = 0;
    int32_t last_read_error_ = 0;
    bool last_read_failed_ = false;
    const error_callback_t error_callback_;
};

}  // namespace velmo
