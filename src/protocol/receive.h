// The receive thread: drains the outgoing ring into the device, reads the
// device, cuts answers out of the byte stream and hands each to dispatch.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "io/read_stream.h"
#include "io/ring_buffer.h"
#include "io/stream.h"
#include "protocol/dispatch.h"
#include "protocol/in_flight.h"
#include "protocol/parser.h"
#include "timer/timer_service.h"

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
    // but the callback is the engine's or the connection's and outlives this.
    // The receive and transfer buffers are left as they are: each byte is
    // written before it is read, and filling 1.1 MiB would only cost.
    // cppcheck-suppress uninitMemberVar
    receiver_t(idevice_t& device, error_callback_t error_callback, const io_ring_buffer_base_t& ring,
               io_stream_t& ring_stream, in_flight_t& in_flight, const timer_service_t& timers,
               dispatcher_t& dispatcher) noexcept
        : device_stream_(device, error_callback),
          ring_(ring),
          ring_stream_(ring_stream),
          in_flight_(in_flight),
          timers_(timers),
          dispatcher_(dispatcher) {}
    receiver_t(const receiver_t&) = delete;
    receiver_t& operator=(const receiver_t&) = delete;

    // The thread's body: passes until end() (then the engine releases a
    // wait for the ring).
    void loop();
    void begin() noexcept { running_.store(true); }
    void end() noexcept { running_.store(false); }

private:
    void pass();
    // Drops each incomplete frame at the start of the receive buffer that
    // began before stale_before bytes had been received, with the search for
    // frames going on behind its sync pair.
    void drop_stale_frames(uint64_t stale_before);

    std::atomic<bool> running_{false};
    velmo_read_stream_t device_stream_;
    const io_ring_buffer_base_t& ring_;
    io_stream_t& ring_stream_;
    in_flight_t& in_flight_;
    const timer_service_t& timers_;
    dispatcher_t& dispatcher_;
    // The rest is the receive thread's alone once it runs.
    uint8_t rx_storage_[rx_storage_size];
    rx_buffer_state_t rx_{rx_storage_, rx_storage_size};
    // Bytes received so far.
    uint64_t received_ = 0;
    // When the last device read began.
    std::chrono::steady_clock::time_point read_begun_{};
    uint8_t transfer_buffer_[transfer_size];
};

}  // namespace velmo
