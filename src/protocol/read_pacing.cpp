// SPDX-License-Identifier: MIT
#include "protocol/read_pacing.h"

#include <algorithm>
#include <chrono>

namespace velmo {

using phase_t = outlook_t::phase_t;

bool read_pacing_t::await_frame() {
    if (ring_.used() == 0) {
        uint64_t head = 0;
        queue_.peek(head);
        const outlook_t outlook = accounting_.outlook(head);
        // A request waits that is not held back, and none is in flight (the
        // transmit loop sends within its next pass: every judged frame and
        // every expiry also wakes it), or a timer has been armed for a
        // transmission whose frame is being written now.
        const bool imminent = (outlook.phase == phase_t::settled || outlook.phase == phase_t::armed) &&
                              head != 0 && !outlook.head_held;
        if (!imminent_missed_ && imminent) {
            imminent_missed_ = !ring_filled_.wait_for(std::chrono::milliseconds(imminent_wait_ms));
            return true;
        }
        imminent_missed_ = false;
        // Nothing queued, awaited or in the ring: only a push can bring the
        // next frame.
        const bool idle = head == 0 && outlook.phase == phase_t::settled;
        return idle && ring_filled_.wait_for(std::chrono::milliseconds(idle_wait_ms));
    }
    imminent_missed_ = false;
    return false;
}

int32_t read_pacing_t::read_wait_ms() const {
    if (ring_.used() != 0) {
        return poll_ms;
    }
    const engine_ms_t at = clock_.now();
    const std::optional<engine_ms_t> until = accounting_.outlook(0).quiet_until;
    if (!until) {
        return poll_ms;
    }
    const auto left_ms = static_cast<int64_t>((*until - at).count());
    if (left_ms <= poll_ms) {
        return poll_ms;
    }
    return static_cast<int32_t>(std::min<int64_t>(left_ms, longest_read_ms));
}

}  // namespace velmo
