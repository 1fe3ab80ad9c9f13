#include "protocol/handler.h"

#include <chrono>

#include "protocol/request_queue.h"

namespace {

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// timer_id is written by the transmit thread and read by response dispatch
// through the head's slot, outside the queue's mutex.
std::atomic_ref<int32_t> timer_id_of(request_record_t& record) {
    return std::atomic_ref<int32_t>(record.timer_id);
}

}  // namespace

protocol_handler_t::protocol_handler_t(response_callback_t response_cb, error_callback_t error_cb,
                                       timer_tick_t* tick) noexcept
    : response_callback(response_cb),
      error_callback(error_cb),
      device_stream(error_cb),
      ring_stream(&ring),
      timers(tick) {}

protocol_handler_t::~protocol_handler_t() { stop(); }

bool protocol_handler_t::start() noexcept {
    build_crc16_table();
    if (!timers.start()) {
        return false;
    }
    rx_running.store(true);
    tx_running.store(true);
    try {
        rx_thread = std::thread(&protocol_handler_t::receive_loop, this);
        tx_thread = std::thread(&protocol_handler_t::transmit_loop, this);
    } catch (...) {
        stop();
        return false;
    }
    return true;
}

void protocol_handler_t::stop() noexcept {
    request_queue().clear();
    rx_running.store(false);
    tx_running.store(false);
    // The transmit loop may wait for an answer that will never come now,
    // the receive loop for a frame that will never be written.
    tx_event.set();
    ring_filled.set();
    if (rx_thread.joinable()) {
        rx_thread.join();
    }
    if (tx_thread.joinable()) {
        tx_thread.join();
    }
    timers.stop();
}

void protocol_handler_t::on_timer(int32_t id) {
    int32_t expected = id;
    if (id != 0 && awaited_timer_id.compare_exchange_strong(expected, 0)) {
        tx_event.set();
    }
}

void protocol_handler_t::awaiting(int32_t timer_id) noexcept {
    awaited_due_ns.store(now_ns() + int64_t{retransmit_ms} * 1000000);
    awaited_timer_id.store(timer_id);
}

void protocol_handler_t::transmit_loop() {
    while (tx_running.load()) {
        transmit_pass();
    }
}

void protocol_handler_t::transmit_pass() {
    request_queue_t& queue = request_queue();
    const uint32_t queued = queue.count();
    sleep_ms(1);
    if (queued == 0 || ring.capacity() - ring.used() <= send_room) {
        return;
    }
    request_record_t* head = queue.peek();
    if (head == nullptr) {
        return;
    }
    // A copy of this very transmission still waits in the ring: it will
    // serve, so only the timer is renewed. Anything else waiting there is
    // left to drain first. The slot alone does not tell (a cleared queue
    // refills slot 0), the timer id does.
    const bool copy_waiting = ring.used() != 0;
    if (copy_waiting && (head != last_sent || timer_id_of(*head).load() != last_armed_id)) {
        return;
    }
    last_armed_id = timers.add_timer(retransmit_ms, this, [this, head](int32_t id) {
        timer_id_of(*head).store(id);
        awaiting(id);
    });
    if (!copy_waiting) {
        ring_stream.write(head->frame, head->frame_length);
        last_sent = head;
    }
    in_ring_timer_id.store(last_armed_id);
    ring_filled.set();
    tx_event.wait();
}
