// SPDX-License-Identifier: MIT
#include "protocol/dispatch.h"

#include <atomic>

#include "host_call.h"

namespace velmo {

namespace {
thread_local bool callback_thread = false;

}  // namespace

void dispatcher_t::become_callback_thread() noexcept { callback_thread = true; }

bool dispatcher_t::on_callback_thread() noexcept { return callback_thread; }

// The parser hands each frame its own size and offset: they cannot be swapped.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
void dispatcher_t::on_frame(const frame_header_t& header, const uint8_t* frame, uint32_t total,
                            uint64_t offset) {
    uint64_t request = 0;
    request_record_t* head = parts_.queue.peek(request);
    // A wrong checksum at this layer is a device fault or a false frame:
    // bulk data is checked and retried by the hardware.
    const bool verifies = frame_verifies(header, frame, total);
    const effects_t effects =
        parts_.accounting.on(event_t::frame(request, offset, verifies, (header.status & 1U) != 0));
    if (effects.verdict != effects_t::verdict_t::none) {
        judge(header, frame, total, *head, effects.verdict == effects_t::verdict_t::complete);
    }
    if (effects.wake_transmit) {
        parts_.tx_wake.set();
    }
}

void dispatcher_t::judge(const frame_header_t& header, const uint8_t* frame, uint32_t total,
                         request_record_t& head, bool positive) {
    if (parts_.observer != nullptr) {
        parts_.observer->frame_judged(header, frame, total, positive);
    }
    if (positive) {
        call_host(parts_.response_callback, header.command, uint8_t{1}, frame, total);
        parts_.timers.cancel_timer(std::atomic_ref<int32_t>(head.timer_id).load());
        parts_.queue.pop();
    } else if (++head.retry_count >= max_rejections) {
        // Emptied before the host hears of it: what the host queues once it
        // knows (from the callback or from another thread) is a new request
        // and must not be dropped with the ones that failed.
        parts_.queue.clear();
        call_host(parts_.error_callback, int32_t{0}, int32_t{ERR_RESPONSE_REJECTED});
    }
}

}  // namespace velmo
