// SPDX-License-Identifier: MIT
// The receive thread: drains the outgoing ring into the device, reads the
// device, cuts answers out of the byte stream and hands each to dispatch.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "io/read_stream.h"
#include "io/ring_buffer.h"
#include "io/stream.h"
#include "protocol/accounting.h"
#include "protocol/clock.h"
#include "protocol/dispatch.h"
#include "protocol/event.h"
#include "protocol/parser.h"
#include "protocol/read_pacing.h"

namespace velmo {

class idevice_t;

class receiver_t {
public:
    static constexpr uint32_t rx_storage_size = 1048576;
    // The largest frame the transmit loop writes fits many times over; the
    // ring is drained whole.
    static constexpr uint32_t transfer_size = 131072;

    // device: the connection's open device; error_callback: where its
    // failures go. ring and ring_stream: the outgoing ring (asked its fill
    // level) and the locked stream through which it is drained. Everything
    // but the callback is the engine's or the connection's and outlives this;
    // tx_wake: the transmit loop's wake, for the end of a hold.
    struct parts_t {
        idevice_t& device;
        error_callback_t error_callback;
        const io_ring_buffer_base_t& ring;
        io_stream_t& ring_stream;
        accounting_t& accounting;
        read_pacing_t& pacing;
        dispatcher_t& dispatcher;
        const iengine_clock_t& clock;
        auto_reset_event_t& tx_wake;
    };
    // The receive and transfer buffers are left as they are: each byte is
    // written before it is read, and filling 1.1 MiB would only cost.
    // cppcheck-suppress uninitMemberVar
    explicit receiver_t(const parts_t& parts) noexcept
        : device_stream_(parts.device, parts.error_callback),
          ring_(parts.ring),
          ring_stream_(parts.ring_stream),
          accounting_(parts.accounting),
          pacing_(parts.pacing),
          dispatcher_(parts.dispatcher),
          clock_(parts.clock),
          tx_wake_(parts.tx_wake) {}
    receiver_t(const receiver_t&) = delete;
    receiver_t& operator=(const receiver_t&) = delete;

    // The thread's body: passes until end() (then the engine releases a
    // wait for the ring).
    void loop();
    void begin() noexcept { running_.store(true); }
    void end() noexcept { running_.store(false); }

private:
    void pass();
    // Drops the stale frames an expiry or the end of a hold names.
    void drop_stale_frames();
    // Tells the accounting, and wakes the transmit loop if it says so.
    void tell(const event_t& event);

    std::atomic<bool> running_{false};
    velmo_read_stream_t device_stream_;
    const io_ring_buffer_base_t& ring_;
    io_stream_t& ring_stream_;
    accounting_t& accounting_;
    read_pacing_t& pacing_;
    dispatcher_t& dispatcher_;
    const iengine_clock_t& clock_;
    auto_reset_event_t& tx_wake_;
    // The rest is the receive thread's alone once it runs.
    uint8_t rx_storage_[rx_storage_size];
    frame_parser_t parser_{rx_storage_, rx_storage_size};
    // When the last device read began.
    std::chrono::steady_clock::time_point read_begun_{};
    uint8_t transfer_buffer_[transfer_size];
};

}  // namespace velmo
