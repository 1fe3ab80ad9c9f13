// The protocol engine of a connection: one request in flight, sent by the
// transmit thread through the outgoing ring, carried to and from the device
// by the receive thread, which cuts answers out of the byte stream and
// dispatches them; retransmission is driven by 500 ms timers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory_resource>
#include <thread>

#include "io/lock_stream.h"
#include "io/read_stream.h"
#include "io/ring_buffer.h"
#include "lock_annotations.h"
#include "protocol/event.h"
#include "protocol/frame.h"
#include "protocol/in_flight.h"
#include "protocol/parser.h"
#include "timer/timer_service.h"
#include "velmo_usb.h"

namespace velmo {

class protocol_handler_t final : public timer_handler_t {
public:
    static constexpr uint32_t rx_storage_size = 1048576;
    static constexpr uint32_t ring_size = 131072;
    static constexpr uint32_t firmware_size = 131072;
    static constexpr int32_t retransmit_ms = 500;
    // How long after the last frame left its answer is still awaited before
    // a request is sent that the answer could be taken for.
    static constexpr int32_t quiet_ms = 1000;
    // A send needs more room than this in the ring (a block frame is 1034).
    static constexpr uint32_t send_room = 1040;
    static constexpr uint8_t max_rejections = 3;

    // tick: the timer thread's tick (null: real 20 ms sleeps); timer_memory:
    // where the timer entries come from. Neither is owned.
    protocol_handler_t(response_callback_t response_callback, error_callback_t error_callback,
                       timer_tick_t* tick = nullptr,
                       std::pmr::memory_resource* timer_memory = std::pmr::new_delete_resource()) noexcept;
    ~protocol_handler_t();
    protocol_handler_t(const protocol_handler_t&) = delete;
    protocol_handler_t& operator=(const protocol_handler_t&) = delete;

    // Starts timer, receive and transmit threads, in that order. False when a
    // thread could not be started; what was started is stopped again.
    bool start() noexcept;
    // Empties the queue and ends all three threads; no callback comes after.
    void stop() noexcept;

    // Wakes the transmit loop only for the timer of the transmission still
    // awaiting its answer, or for the quiet timer of its hold. Takes no lock
    // of the timer service's.
    void on_timer(int32_t id) override;

    // Judges one frame against the head request: positive (verifies, status
    // bit 0 set) completes it, anything else is a rejection. Receive thread.
    void dispatch_response(const frame_header_t& header, const uint8_t* frame, uint32_t total);

    // True on the receive thread, where both host callbacks run.
    static bool on_callback_thread() noexcept;

    // Staging area of SetFirmware (one call at a time, by contract).
    uint8_t* firmware_staging() noexcept { return firmware_image_; }

private:
    // Makes the calling thread the one on_callback_thread() is true on.
    static void become_callback_thread() noexcept;
    void transmit_loop();
    void transmit_pass();
    // Holds a never-sent head back until every frame on the wire has been
    // answered or quiet_ms have passed since the last one left.
    void hold_for_answers();
    void receive_loop();
    void receive_pass();
    // Drops each incomplete frame at the start of the receive buffer that
    // began before stale_before bytes had been received, with the search for
    // frames going on behind its sync pair.
    void drop_stale_frames(uint64_t stale_before);

    std::atomic<bool> rx_running_{false};
    std::atomic<bool> tx_running_{false};
    const response_callback_t response_callback_;
    const error_callback_t error_callback_;
    std::thread rx_thread_;
    std::thread tx_thread_;
    uint8_t rx_storage_[rx_storage_size];
    // Over rx_storage_; the receive thread's alone once running.
    rx_buffer_state_t rx_{rx_storage_, rx_storage_size};
    // Bytes received so far; the receive thread's alone.
    uint64_t received_ = 0;
    // When the receive thread's last device read began; its alone.
    std::chrono::steady_clock::time_point read_begun_{};
    velmo_read_stream_t device_stream_;
    io_ring_buffer_t<ring_size> ring_;
    io_lock_stream_t<io_ring_buffer_base_t, mutex_t> ring_stream_;
    uint8_t transfer_buffer_[ring_size];
    // Wakes the transmit loop: the head's transmission has been answered or
    // has expired, or the engine stops.
    auto_reset_event_t tx_wake_;
    in_flight_t in_flight_{ring_};
    timer_service_t timers_;
    uint8_t firmware_image_[firmware_size];
};

}  // namespace velmo
