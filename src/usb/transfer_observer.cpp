// SPDX-License-Identifier: MIT
#include "usb/transfer_observer.h"

#include <atomic>

namespace velmo {

namespace {
std::atomic<itransfer_observer_t*> observer{nullptr};
}  // namespace

// The replaced observer is not deleted.
void set_transfer_observer(itransfer_observer_t* new_observer) noexcept { observer.store(new_observer); }

itransfer_observer_t* transfer_observer() noexcept { return observer.load(); }

}  // namespace velmo
