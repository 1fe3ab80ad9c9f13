// SPDX-License-Identifier: MIT
// The protocol engine of a connection: one request in flight, sent by the
// transmit thread (transmitter_t) through the outgoing ring, carried to and
// from the device by the receive thread (receiver_t), which cuts answers out
// of the byte stream and hands them to dispatch (dispatcher_t);
// retransmission is driven by 500 ms timers. The engine starts and stops the
// threads and owns what they share.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <thread>

#include "io/lock_stream.h"
#include "io/ring_buffer.h"
#include "lock_annotations.h"
#include "protocol/accounting.h"
#include "protocol/clock.h"
#include "protocol/dispatch.h"
#include "protocol/event.h"
#include "protocol/frame_observer.h"
#include "protocol/read_pacing.h"
#include "protocol/receive.h"
#include "protocol/request_queue.h"
#include "protocol/transmit.h"
#include "timer/timer_service.h"
#include "velmo_usb.h"

namespace velmo {

class idevice_t;

// What a test or a benchmark may put in place of the real thing. None of it
// is owned, and all of it outlives the engine.
struct engine_seams_t {
    // The timer thread's tick; null: real 20 ms sleeps.
    timer_tick_t* tick = nullptr;
    // Where the timer entries come from.
    std::pmr::memory_resource* timer_memory = std::pmr::new_delete_resource();
};

// What the engine is handed by whoever builds it (the exports, or a test):
// none of it is owned, and all of it outlives the engine.
struct engine_parts_t {
    // The requests to send.
    request_queue_t& queue;
    // The engine's clock.
    const iengine_clock_t& clock;
    // Told of every frame sent and judged; null: none.
    iframe_observer_t* frame_observer = nullptr;
};

class protocol_handler_t final {
public:
    static constexpr uint32_t ring_size = 131072;

    // device: the connection's open device, which outlives the engine.
    // inherited: the copies the last connection left unanswered.
    protocol_handler_t(idevice_t& device, const engine_parts_t& parts, response_callback_t response_callback,
                       error_callback_t error_callback, unanswered_copies_t inherited = {},
                       const engine_seams_t& seams = {}) noexcept;
    ~protocol_handler_t();
    protocol_handler_t(const protocol_handler_t&) = delete;
    protocol_handler_t& operator=(const protocol_handler_t&) = delete;

    // Starts timer, receive and transmit threads, in that order. False when a
    // thread could not be started; what was started is stopped again.
    bool start() noexcept;
    // Empties the queue and ends all three threads; no callback comes after.
    void stop() noexcept;
    // The copies still unanswered, for the next connection; after stop().
    unanswered_copies_t unanswered() const { return accounting_.unanswered(); }

    // True on the receive thread, where both host callbacks run.
    static bool on_callback_thread() noexcept { return dispatcher_t::on_callback_thread(); }

private:
    request_queue_t& queue_;
    io_ring_buffer_t<ring_size> ring_;
    io_lock_stream_t<io_ring_buffer_base_t, mutex_t> ring_stream_;
    // Wakes the transmit loop: the head's transmission has been answered or
    // has expired, or the engine stops.
    auto_reset_event_t tx_wake_;
    accounting_t accounting_;
    read_pacing_t pacing_;
    timer_service_t timers_;
    dispatcher_t dispatcher_;
    transmitter_t transmitter_;
    receiver_t receiver_;
    std::thread rx_thread_;
    std::thread tx_thread_;
};

static_assert(receiver_t::transfer_size >= protocol_handler_t::ring_size,
              "the receive thread drains the whole ring in one write");

}  // namespace velmo
