// SPDX-License-Identifier: MIT
#include "protocol/frame_observer.h"

#include <atomic>

namespace velmo {

namespace {
std::atomic<iframe_observer_t*> observer{nullptr};
}  // namespace

void set_frame_observer(iframe_observer_t* new_observer) noexcept { observer.store(new_observer); }

iframe_observer_t* frame_observer() noexcept { return observer.load(); }

}  // namespace velmo
