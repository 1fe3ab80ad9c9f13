// SPDX-License-Identifier: MIT
#include "protocol/handler.h"

namespace velmo {

protocol_handler_t::protocol_handler_t(idevice_t& device, const engine_parts_t& parts,
                                       response_callback_t response_callback, error_callback_t error_callback,
                                       unanswered_copies_t inherited, const engine_seams_t& seams) noexcept
    : queue_(parts.queue),
      ring_stream_(&ring_),
      accounting_(inherited),
      pacing_(ring_, queue_, accounting_, parts.clock),
      timers_(seams.tick, seams.timer_memory),
      dispatcher_(
          {queue_, accounting_, timers_, tx_wake_, response_callback, error_callback, parts.frame_observer}),
      transmitter_({queue_, ring_, ring_stream_, accounting_, pacing_, timers_, parts.clock, tx_wake_,
                    parts.frame_observer}),
      receiver_({device, error_callback, ring_, ring_stream_, accounting_, pacing_, dispatcher_, parts.clock,
                 tx_wake_}) {}

protocol_handler_t::~protocol_handler_t() { stop(); }

bool protocol_handler_t::start() noexcept {
    if (!timers_.start()) {
        return false;
    }
    // Both begin calls precede the threads, so neither loop can run ahead of them.
    receiver_.begin();
    transmitter_.begin();
    try {
        rx_thread_ = std::thread(&receiver_t::loop, &receiver_);
        tx_thread_ = std::thread(&transmitter_t::loop, &transmitter_);
    } catch (...) {
        // When the second thread cannot be created, the first is already running and is joined
        // here.
        stop();
        return false;
    }
    return true;
}

void protocol_handler_t::stop() noexcept {
    queue_.clear();
    receiver_.end();
    transmitter_.end();
    // The transmit loop may wait for an answer that will never come now or
    // for a push, the receive loop for a frame that will never be written.
    tx_wake_.set();
    queue_.interrupt_waits();
    pacing_.ring_filled();
    if (rx_thread_.joinable()) {
        rx_thread_.join();
    }
    if (tx_thread_.joinable()) {
        tx_thread_.join();
    }
    timers_.stop();
}

}  // namespace velmo
