// SPDX-License-Identifier: MIT
#include "api/connection.h"

#include <atomic>

#include "api/module_ref.h"

namespace velmo {

namespace {
// Atomic only so that threads which read them while a connection is open
// (the receive thread, host threads in the exports) never race the stores.
std::atomic<idevice_t*> device_pointer{nullptr};
std::atomic<protocol_handler_t*> engine_pointer{nullptr};
}  // namespace

idevice_t* connected_device() noexcept { return device_pointer.load(std::memory_order_acquire); }

protocol_handler_t* connected_engine() noexcept { return engine_pointer.load(std::memory_order_acquire); }

void set_connection(idevice_t* device, protocol_handler_t* engine) noexcept {
    engine_pointer.store(engine, std::memory_order_release);
    device_pointer.store(device, std::memory_order_release);
    hold_own_module(device != nullptr);
}

}  // namespace velmo
