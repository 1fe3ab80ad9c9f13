// The protocol engine of a connection: one request in flight, sent by the
// transmit thread through the outgoing ring, carried to and from the device
// by the receive thread, which cuts answers out of the byte stream and
// dispatches them; retransmission is driven by 500 ms timers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "io/lock_stream.h"
#include "io/read_stream.h"
#include "io/ring_buffer.h"
#include "protocol/event.h"
#include "protocol/frame.h"
#include "protocol/parser.h"
#include "timer/timer_service.h"
#include "velmo_usb.h"

struct request_record_t;

class protocol_handler_t final : public timer_handler_t {
public:
    static constexpr uint32_t rx_storage_size = 1048576;
    static constexpr uint32_t ring_size = 131072;
    static constexpr uint32_t firmware_size = 131072;
    static constexpr int32_t retransmit_ms = 500;
    // A send needs more room than this in the ring (a block frame is 1034).
    static constexpr uint32_t send_room = 1040;
    static constexpr uint8_t max_rejections = 3;
    // Wait of an engine read while no answer is awaited: short, because a
    // frame may enter the ring at any moment and must not wait behind it.
    static constexpr int32_t poll_ms = 1;
    // Longest wait for a frame the transmit loop is about to write. It ends
    // as soon as the frame is there; running out only means a slow thread.
    static constexpr int32_t imminent_wait_ms = 100;

    // tick: the timer thread's tick (null: real 20 ms sleeps); not owned.
    protocol_handler_t(response_callback_t response_callback, error_callback_t error_callback,
                       timer_tick_t* tick = nullptr) noexcept;
    ~protocol_handler_t();
    protocol_handler_t(const protocol_handler_t&) = delete;
    protocol_handler_t& operator=(const protocol_handler_t&) = delete;

    // Starts timer, receive and transmit threads, in that order. False when a
    // thread could not be started; what was started is stopped again.
    bool start() noexcept;
    // Empties the queue and ends all three threads; no callback comes after.
    void stop() noexcept;

    // Wakes the transmit loop only for the timer of the transmission still
    // awaiting its answer. Takes no lock of the timer service's.
    void on_timer(int32_t id) override;

    // Judges one frame against the head request: positive (verifies, status
    // bit 0 set) completes it, anything else is a rejection. Receive thread.
    void dispatch_response(const frame_header_t& header, const uint8_t* frame, uint32_t total);

    // True on the receive thread, where both host callbacks run.
    static bool on_callback_thread() noexcept;

    // Staging area of SetFirmware (one call at a time, by contract).
    uint8_t firmware_image[firmware_size];

private:
    void transmit_loop();
    void transmit_pass();
    void receive_loop();
    void receive_pass();
    int32_t read_wait_ms() const noexcept;
    bool send_imminent();
    static int64_t now_ns() noexcept {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void awaiting(int32_t timer_id) noexcept;

    std::atomic<bool> rx_running{false};
    std::atomic<bool> tx_running{false};
    const response_callback_t response_callback;
    const error_callback_t error_callback;
    std::thread rx_thread;
    std::thread tx_thread;
    uint8_t rx_storage[rx_storage_size];
    // Over rx_storage; the receive thread's alone once running.
    rx_buffer_state_t rx{rx_storage, rx_storage_size};
    velmo_read_stream_t device_stream;
    io_ring_buffer_t<ring_size> ring;
    io_lock_stream_t<io_ring_buffer_base_t, std::mutex> ring_stream;
    uint8_t transfer_buffer[ring_size];
    auto_reset_event_t tx_event;
    // Set by the transmit loop once the frame of a transmission is in the
    // ring (or a copy already there serves it).
    auto_reset_event_t ring_filled;
    // The awaited transmission whose frame is in the ring (or has left it);
    // differs from awaited_timer_id between arming a timer and that point.
    // With the ring empty and the two equal, that frame has left.
    std::atomic<int32_t> in_ring_timer_id{0};
    timer_service_t timers;

    // Id of the timer of the transmission whose answer is awaited; 0 once it
    // has been answered (positively or not). Stale timers find it changed.
    std::atomic<int32_t> awaited_timer_id{0};
    // When that timer is due, as steady-clock nanoseconds.
    std::atomic<int64_t> awaited_due_ns{0};
    // Transmit thread only: the slot whose frame went into the ring last,
    // and the timer armed for it last.
    const request_record_t* last_sent = nullptr;
    int32_t last_armed_id = 0;
    // Receive thread only: the last wait for an imminent frame ran out, so
    // the next pass reads the device whatever happens.
    bool imminent_missed = false;
};
