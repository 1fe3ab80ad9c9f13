// SPDX-License-Identifier: MIT
// The URBs of one emulated device between submit and reap, and what the
// device model makes of them.
//
// The model is asked about pending URBs whenever it may let one finish (it
// changed, or an IN chunk came due: the core wakes for both) and whenever
// a client reaps, waits to reap or discards. So a URB completes when the
// kernel's would, and its completion shows in the node's poll state at
// once, as the kernel wakes pollers when a URB completes.
#pragma once

#include <umockdev.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <vector>

#include "sim/model/device_model.h"
#include "sim/usbfs/glib_ref.h"

namespace sim::usbfs {

// Who submitted a URB: one open file of the node.
using owner_t = const void*;

struct urb_t {
    enum class state_t {
        pending,  // the device may still act on it
        stuck,    // the device will never complete it; only a discard ends it
        done,     // completed; code is the URB status (0, an IN failure, or -ENOENT once discarded)
        failed,   // an OUT URB the device refused; its submit or reap fails with errno -code
    };

    gobject_ref_t<UMockdevIoctlData> data;  // the client's struct usbdevfs_urb
    owner_t owner = nullptr;
    uint64_t address = 0;  // where that struct lies in the client
    bool in = false;
    size_t length = 0;
    bytes_t bytes;  // OUT: the bytes to send; IN: the bytes the device gave
    state_t state = state_t::pending;
    int code = 0;
    int actual = 0;
    uint64_t finished = 0;  // completion order, for reaping
};

class urb_queue_t {
public:
    explicit urb_queue_t(device_model_t& model) : model_(model) {}

    // 0, or the negative errno with which the submit itself fails.
    int submit(urb_t urb);
    // Lets the device act on pending URBs: every OUT URB it takes now, and
    // IN URBs in submission order until reaper has one to reap.
    void advance(owner_t reaper);
    // The same for every IN URB, whoever reaps it.
    void advance_all() { advance(nullptr); }
    // owner's URB that completed first, taken out of the queue.
    std::optional<urb_t> take_finished(owner_t owner);
    // 0, or -EINVAL when owner has no URB at address that is still open.
    int discard(owner_t owner, uint64_t address);
    // Forgets every URB of owner, whose file was closed.
    void drop(owner_t owner);

    bool reapable() const;
    // Some IN URB is open that the device would serve.
    bool in_wanted() const;
    // True once the model has answered a transfer with ENODEV.
    bool unplugged() const { return unplugged_; }
    // IN URBs longer than limit see a silent device.
    void serve_in_up_to(size_t limit) { in_limit_ = limit; }

private:
    bool has_finished(owner_t owner) const;
    void advance_out();
    void advance_in(owner_t reaper);
    void settle(urb_t& urb, const transfer_result_t& result);

    device_model_t& model_;
    std::list<urb_t> urbs_;  // in submission order
    std::vector<uint8_t> scratch_;
    uint64_t completions_ = 0;
    size_t in_limit_ = SIZE_MAX;
    bool unplugged_ = false;
};

}  // namespace sim::usbfs
