// SPDX-License-Identifier: MIT
#include "api/process.h"

#include <atomic>

namespace velmo {

namespace {
// Static storage, built at load (constant-initialised: the mutex and the
// zeroed slots need no constructor run), outliving every connection.
request_queue_t global_queue;
const steady_engine_clock_t steady_clock;
std::atomic<iframe_observer_t*> frames_seen{nullptr};
std::atomic<itransfer_observer_t*> transfers_seen{nullptr};
}  // namespace

request_queue_t& request_queue() noexcept { return global_queue; }

const iengine_clock_t& engine_clock() noexcept { return steady_clock; }

void set_frame_observer(iframe_observer_t* observer) noexcept { frames_seen.store(observer); }

iframe_observer_t* frame_observer() noexcept { return frames_seen.load(); }

void set_transfer_observer(itransfer_observer_t* observer) noexcept { transfers_seen.store(observer); }

itransfer_observer_t* transfer_observer() noexcept { return transfers_seen.load(); }

}  // namespace velmo
