// SPDX-License-Identifier: MIT
#include "sim/usbfs/urb_queue.h"

#include <algorithm>
#include <cerrno>

namespace sim::usbfs {

using state_t = urb_t::state_t;

// An OUT URB is offered to the device at once, an IN URB only waits for advance(). Returns 0 once
// the URB is queued, even if the device has not taken it yet, or a negative code, in which case
// nothing stays queued.
int urb_queue_t::submit(urb_t urb) {
    if (unplugged_) {
        return -ENODEV;
    }
    urbs_.push_back(std::move(urb));
    auto submitted = std::prev(urbs_.end());
    if (!submitted->in) {
        // Older pending OUT URBs are offered first, so this one may stay pending behind them. If
        // an older one fails here, its own reap reports that, not this submit.
        advance_out();
    }
    if (submitted->state == state_t::failed) {
        const int code = submitted->code;
        // The caller learns of the failure from the return value, so the URB must go, or a later
        // reap would hand it back as well.
        urbs_.erase(submitted);
        return code;
    }
    return 0;
}

void urb_queue_t::advance(owner_t reaper) {
    advance_out();
    advance_in(reaper);
}

// OUT bytes reach the device in submission order: a URB it does not take
// now holds back the ones behind it.
void urb_queue_t::advance_out() {
    for (urb_t& urb : urbs_) {
        if (urb.in || urb.state != state_t::pending) {
            continue;
        }
        const transfer_result_t result = model_.out(urb.bytes);
        if (!result.done) {
            return;
        }
        settle(urb, result);
    }
}

// Serves IN URBs in queue order, whoever owns them, but stops as soon as the reaper has one to
// reap. With two pending URBs of the reaper, the first to complete ends the loop and the second
// takes no data from the model yet.
void urb_queue_t::advance_in(owner_t reaper) {
    for (urb_t& urb : urbs_) {
        if (has_finished(reaper)) {
            return;
        }
        // A URB over the limit is passed over rather than ending the loop, so a shorter one behind
        // it can still be served.
        if (!urb.in || urb.state != state_t::pending || urb.length > in_limit_) {
            continue;
        }
        scratch_.resize(urb.length);
        const transfer_result_t result = model_.take_in(scratch_);
        if (!result.done) {
            return;
        }
        if (result.value > 0) {
            urb.bytes.assign(scratch_.begin(), scratch_.begin() + result.value);
        }
        settle(urb, result);
    }
}

// A time-out from the model means the transfer never ends on the bus. An
// IN URB that fails otherwise completes with the failure as its status, as
// on the kernel; an OUT URB the device refuses fails its submit or reap.
void urb_queue_t::settle(urb_t& urb, const transfer_result_t& result) {
    if (result.value == err_timed_out) {
        // A stuck URB is neither offered to the model again nor counted as finished; only
        // discard() or drop() ends it.
        urb.state = state_t::stuck;
        return;
    }
    if (result.value == err_no_device) {
        unplugged_ = true;
    }
    // For example, a result of 64 gives done, code 0, actual 64; a result of -5 gives actual 0 and
    // code -5, as done for IN and failed for OUT.
    urb.state = result.value < 0 && !urb.in ? state_t::failed : state_t::done;
    urb.code = result.value < 0 ? result.value : 0;
    urb.actual = std::max(result.value, 0);
    urb.finished = ++completions_;
}

bool urb_queue_t::has_finished(owner_t owner) const {
    return std::any_of(urbs_.begin(), urbs_.end(), [owner](const urb_t& urb) {
        return urb.owner == owner && (urb.state == state_t::done || urb.state == state_t::failed);
    });
}

// Picks the owner's URB with the lowest completion number, not the first in the queue: if the
// second URB is discarded before the first completes, the second is handed back first.
std::optional<urb_t> urb_queue_t::take_finished(owner_t owner) {
    auto first = urbs_.end();
    for (auto it = urbs_.begin(); it != urbs_.end(); ++it) {
        const bool finished = it->state == state_t::done || it->state == state_t::failed;
        if (it->owner == owner && finished && (first == urbs_.end() || it->finished < first->finished)) {
            first = it;
        }
    }
    if (first == urbs_.end()) {
        return std::nullopt;
    }
    urb_t urb = std::move(*first);
    urbs_.erase(first);
    return urb;
}

// The URB stays queued as done with -ENOENT, so a reap still has to collect it. One that has
// already finished keeps its result and gives -EINVAL, as does an unknown address.
int urb_queue_t::discard(owner_t owner, uint64_t address) {
    for (urb_t& urb : urbs_) {
        const bool open = urb.state == state_t::pending || urb.state == state_t::stuck;
        if (urb.owner == owner && urb.address == address && open) {
            urb.state = state_t::done;
            urb.code = -ENOENT;
            urb.actual = 0;
            urb.finished = ++completions_;
            return 0;
        }
    }
    return -EINVAL;
}

// Finished URBs not yet reaped go too, and no completion is recorded for any of them.
void urb_queue_t::drop(owner_t owner) {
    urbs_.remove_if([owner](const urb_t& urb) { return urb.owner == owner; });
}

bool urb_queue_t::reapable() const {
    return std::any_of(urbs_.begin(), urbs_.end(), [](const urb_t& urb) {
        return urb.state == state_t::done || urb.state == state_t::failed;
    });
}

// Must use the same test as advance_in(), or it would report a URB as waiting that advance_in()
// passes over.
bool urb_queue_t::in_wanted() const {
    return std::any_of(urbs_.begin(), urbs_.end(), [this](const urb_t& urb) {
        return urb.in && urb.state == state_t::pending && urb.length <= in_limit_;
    });
}

}  // namespace sim::usbfs
