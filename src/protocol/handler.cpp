#include "protocol/handler.h"

#include "protocol/request_queue.h"

namespace velmo {

// The receive, transfer and firmware buffers are left as they are: each
// byte is written before it is read, and filling 1.3 MiB would only cost.
// cppcheck-suppress uninitMemberVar
protocol_handler_t::protocol_handler_t(response_callback_t response_cb, error_callback_t error_cb,
                                       timer_tick_t* tick, std::pmr::memory_resource* timer_memory) noexcept
    : response_callback_(response_cb),
      error_callback_(error_cb),
      device_stream_(error_cb),
      ring_stream_(&ring_),
      timers_(tick, timer_memory) {}

protocol_handler_t::~protocol_handler_t() { stop(); }

bool protocol_handler_t::start() noexcept {
    if (!timers_.start()) {
        return false;
    }
    rx_running_.store(true);
    tx_running_.store(true);
    try {
        rx_thread_ = std::thread(&protocol_handler_t::receive_loop, this);
        tx_thread_ = std::thread(&protocol_handler_t::transmit_loop, this);
    } catch (...) {
        stop();
        return false;
    }
    return true;
}

void protocol_handler_t::stop() noexcept {
    request_queue().clear();
    rx_running_.store(false);
    tx_running_.store(false);
    // The transmit loop may wait for an answer that will never come now or
    // for a push, the receive loop for a frame that will never be written.
    tx_wake_.set();
    request_queue().interrupt_waits();
    in_flight_.release();
    if (rx_thread_.joinable()) {
        rx_thread_.join();
    }
    if (tx_thread_.joinable()) {
        tx_thread_.join();
    }
    timers_.stop();
}

void protocol_handler_t::on_timer(int32_t id) {
    if (in_flight_.expire(id) || in_flight_.quiet_over(id)) {
        tx_wake_.set();
    }
}

}  // namespace velmo
