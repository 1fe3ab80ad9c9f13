// SPDX-License-Identifier: MIT
// The kernel side of one emulated device: usbfs as umockdev's ioctl worker
// sees it. Not for tests; they use usbfs_device_t (testbed.h).
//
// Threads: umockdev runs every handler on its worker thread; tests call the
// control and observation functions from their own threads; the model's
// listener runs on whichever thread changed the model, possibly inside
// model.out() under mutex_. So the listener only schedules a wake on the
// worker, and every other entry point takes mutex_.
#pragma once

#include <umockdev.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/model/device_model.h"
#include "sim/usbfs/glib_ref.h"
#include "sim/usbfs/poll_gate.h"
#include "sim/usbfs/testbed.h"
#include "sim/usbfs/urb_queue.h"
#include "sim/usbfs/wake_timer.h"

namespace sim::usbfs {

using client_ref_t = gobject_ref_t<UMockdevIoctlClient>;

class core_t : public std::enable_shared_from_this<core_t> {
public:
    core_t(int device_number, std::vector<uint8_t> contents, std::shared_ptr<device_model_t> model,
           const std::string& node_file, std::chrono::milliseconds park_limit,
           std::optional<uint32_t> capabilities);
    core_t(const core_t&) = delete;
    core_t& operator=(const core_t&) = delete;
    ~core_t();

    // Connects the handlers; call once, right after construction.
    void connect(UMockdevIoctlBase* handler);

    device_model_t& model() const { return *model_; }

    // Control and observation, for any thread.
    void fail_set_configuration(int error_number);
    void fail_claim(int error_number);
    void serve_in_up_to(size_t urb_length);
    std::vector<bytes_t> out_transfers() const;
    void clear_out_transfers();
    bool claimed() const;
    int releases() const;
    size_t open_files() const;
    std::vector<unsigned long> unexpected_ioctls() const;
    int stranded_reaps() const;
    void record_urbs(bool on);
    std::vector<reaped_urb_t> reaped_urbs() const;
    void clear_reaped_urbs();

    // Wakes, on the worker thread.
    void on_wake();

private:
    struct parked_t {
        client_ref_t client;
        time_point_t deadline;
    };

    struct file_t {
        client_ref_t client;
        size_t read_offset = 0;  // into contents_: each open reads from the start
    };

    // Handlers, on the worker thread.
    void on_connected(UMockdevIoctlClient* client);
    bool on_read(UMockdevIoctlClient* client);
    bool on_ioctl(UMockdevIoctlClient* client);

    // The requests; each completes the client. All expect mutex_.
    void connect_info_locked(UMockdevIoctlClient* client);
    void capabilities_locked(UMockdevIoctlClient* client);
    void set_configuration_locked(UMockdevIoctlClient* client);
    void claim_locked(UMockdevIoctlClient* client);
    void release_locked(UMockdevIoctlClient* client);
    void submit_locked(UMockdevIoctlClient* client);
    void discard_locked(UMockdevIoctlClient* client);
    void reap_locked(UMockdevIoctlClient* client, bool blocking);
    bool serve_reap_locked(UMockdevIoctlClient* client);
    void complete_urb_locked(UMockdevIoctlClient* client, urb_t& urb);
    void note_reaped_locked(const urb_t& urb);

    // Upkeep after every event, expecting mutex_.
    file_t& file_of_locked(UMockdevIoctlClient* client);
    void forget_closed_locked();
    void serve_parked_locked();
    // The node's poll state and the next wake, after any change.
    void upkeep_locked();

    void schedule_wake();  // from any thread
    void capture_context();

    const int device_number_;
    // A blocking reap waits at most this long: under umockdev no other
    // thread can use the file meanwhile (see reap_locked).
    const std::chrono::milliseconds park_limit_;
    const std::optional<uint32_t> capabilities_;
    const std::vector<uint8_t> contents_;
    const std::shared_ptr<device_model_t> model_;
    gobject_ref_t<UMockdevIoctlBase> handler_;  // set by connect()
    // Set once, by the worker's first client; where wakes run.
    std::atomic<GMainContext*> context_{nullptr};
    std::atomic<bool> wake_pending_{false};

    mutable std::mutex mutex_;
    // All below guarded by mutex_.
    poll_gate_t gate_;
    urb_queue_t urbs_;
    std::map<owner_t, file_t> files_;
    std::vector<parked_t> parked_;  // blocking reaps, oldest first
    int stranded_ = 0;
    owner_t claimed_by_ = nullptr;
    int releases_ = 0;
    int configuration_errno_ = 0;
    int claim_errno_ = 0;
    std::vector<bytes_t> out_transfers_;
    std::vector<unsigned long> unexpected_;
    bool record_urbs_ = false;
    std::vector<reaped_urb_t> reaped_;

    // Armed while a reap is parked or an open IN URB waits for a chunk
    // that comes due later. Thread-safe itself; its thread calls
    // schedule_wake() until the destructor stops it.
    wake_timer_t timer_;
};

}  // namespace sim::usbfs
