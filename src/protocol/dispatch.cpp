#include <atomic>

#include "protocol/handler.h"
#include "protocol/request_queue.h"

void protocol_handler_t::dispatch_response(const frame_header_t& header, const uint8_t* frame,
                                           uint32_t total) {
    request_queue_t& queue = request_queue();
    request_record_t* head = queue.peek();
    if (head == nullptr) {
        return;
    }
    // Whatever this frame says, the transmission awaited so far is settled:
    // its timer must bring no retransmission, not even while the response
    // callback runs.
    awaited_timer_id.store(0);
    const bool positive = frame_verifies(header, frame, total) && (header.status & 1U) != 0;
    if (positive) {
        if (response_callback != nullptr) {
            response_callback(header.command, 1, frame, total);
        }
        timers.cancel_timer(std::atomic_ref<int32_t>(head->timer_id).load());
        queue.pop();
    } else if (++head->retry_count >= max_rejections) {
        if (error_callback != nullptr) {
            error_callback(0, ERR_RESPONSE_REJECTED);
        }
        queue.clear();
    }
    tx_event.set();
}
