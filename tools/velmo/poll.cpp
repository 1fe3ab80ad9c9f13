// SPDX-License-Identifier: MIT
// The poll of `velmo wait` (rig.h), on its own so that a test drives it
// with a clock of its own.
#include <algorithm>

#include "rig.h"

namespace velmo::tool {

using steady = std::chrono::steady_clock;

bool poll_until(const std::function<bool()>& present, std::chrono::milliseconds timeout,
                const poll_clock_t& clock, std::chrono::milliseconds interval) {
    const steady::time_point start = clock.now();
    for (;;) {
        if (present()) {
            return true;
        }
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start);
        if (waited >= timeout) {
            return false;
        }
        clock.sleep(std::min(interval, timeout - waited));
    }
}

}  // namespace velmo::tool
