// SPDX-License-Identifier: MIT
// Watches one node's requests without answering any. Connected to the
// node's handler ahead of the core, it sees each request first, counts it,
// runs a test's action if one is set, and declines it, so the core answers
// every request as before.
//
// Threads: umockdev's worker writes, any thread reads; hence the atomics.
// The action is set from any thread and runs on the worker, both under
// action_mutex_, so once before_request() returns the old one has ended.
#pragma once

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "sim/usbfs/ioctl_counts.h"

namespace sim::usbfs {

class ioctl_observer_t {
public:
    ioctl_observer_t() = default;
    ioctl_observer_t(const ioctl_observer_t&) = delete;
    ioctl_observer_t& operator=(const ioctl_observer_t&) = delete;

    // Before the core connects. The handler may keep a pointer to this
    // until the testbed's worker has ended.
    void connect(UMockdevIoctlBase* handler) {
        g_signal_connect(handler, "handle-ioctl", G_CALLBACK(&ioctl_observer_t::on_ioctl), this);
    }

    ioctl_counts_t counts() const {
        return {submits_.load(), polls_.load(), reaps_.load(), discards_.load(), other_.load()};
    }
    // Kernel id of the thread that runs the handlers; 0 before the first request.
    pid_t worker_thread() const { return worker_.load(); }

    void before_request(std::function<void(unsigned long)> action) {
        std::lock_guard lock(action_mutex_);
        action_ = std::move(action);
    }

private:
    static gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
        static_cast<ioctl_observer_t*>(data)->note(umockdev_ioctl_client_get_request(client));
        return FALSE;
    }

    void note(unsigned long request) {
        if (worker_.load(std::memory_order_relaxed) == 0) {
            worker_.store(gettid());
        }
        counter_of(request).fetch_add(1, std::memory_order_relaxed);
        std::lock_guard lock(action_mutex_);
        if (action_) {
            action_(request);
        }
    }

    std::atomic<uint64_t>& counter_of(unsigned long request) {
        switch (request) {
            case USBDEVFS_SUBMITURB:
                return submits_;
            case USBDEVFS_REAPURBNDELAY:
                return polls_;
            case USBDEVFS_REAPURB:
                return reaps_;
            case USBDEVFS_DISCARDURB:
                return discards_;
            default:
                return other_;
        }
    }

    std::atomic<uint64_t> submits_{0};
    std::atomic<uint64_t> polls_{0};
    std::atomic<uint64_t> reaps_{0};
    std::atomic<uint64_t> discards_{0};
    std::atomic<uint64_t> other_{0};
    std::atomic<pid_t> worker_{0};
    std::mutex action_mutex_;
    std::function<void(unsigned long)> action_;  // guarded by action_mutex_
};

}  // namespace sim::usbfs
