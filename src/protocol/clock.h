// SPDX-License-Identifier: MIT
// The engine's clock: spans (a transmission's due time, the hold after
// answers still due) are counted in milliseconds on it, not in timer passes.
// The steady clock unless a test brings one that moves as it says.
#pragma once

#include <chrono>
#include <cstdint>

#include "timer/timer_service.h"

namespace velmo {

using engine_ms_t = std::chrono::milliseconds;

class iengine_clock_t {
public:
    // Milliseconds since some fixed point, never going back. Called on every
    // engine thread, with no engine lock held.
    virtual engine_ms_t now() const noexcept = 0;

protected:
    ~iengine_clock_t() = default;
};

class steady_engine_clock_t final : public iengine_clock_t {
public:
    engine_ms_t now() const noexcept override {
        return std::chrono::duration_cast<engine_ms_t>(std::chrono::steady_clock::now().time_since_epoch());
    }
};

// The timer pass, counting the one in which a timer is armed as 0, in which a
// timer of ms milliseconds fires: the timer service counts a timer down by
// tick_ms at each pass and fires it once nothing is left.
constexpr int32_t passes_until_fired(int32_t ms) noexcept { return ms / timer_service_t::tick_ms + 1; }

}  // namespace velmo
