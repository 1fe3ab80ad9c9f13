// SPDX-License-Identifier: MIT
#include "protocol/dispatch.h"

#include "host_call.h"
#include "protocol/frame_observer.h"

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
    request_record_t* head = queue_.peek();
    const bool verifies = frame_verifies(header, frame, total);
    // A wrong checksum at this layer is a device fault or a false frame
    // (bulk data is checked and retried by the hardware; one that swallowed
    // a real frame never gets here): it answers no copy, or the answer
    // still due would be taken for the next request's.
    const arrival_t arrival{offset, verifies};
    bool holding_ends = false;
    const bool judged = in_flight_.arrived(head, arrival, holding_ends);
    if (holding_ends) {
        tx_wake_.set();
    }
    if (!judged) {
        return;
    }
    const bool positive = verifies && (header.status & 1U) != 0;
    if (iframe_observer_t* observer = frame_observer()) {
        observer->frame_judged(header, frame, total, positive);
    }
    if (positive) {
        call_host(response_callback_, header.command, uint8_t{1}, frame, total);
        timers_.cancel_timer(timer_id_of(*head).load());
        queue_.pop();
    } else if (++head->retry_count >= max_rejections) {
        // Emptied before the host hears of it: what the host queues once it
        // knows (from the callback or from another thread) is a new request
        // and must not be dropped with the ones that failed.
        queue_.clear();
        call_host(error_callback_, int32_t{0}, int32_t{ERR_RESPONSE_REJECTED});
    }
    tx_wake_.set();
}

}  // namespace velmo
