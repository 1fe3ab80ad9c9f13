// SPDX-License-Identifier: MIT
// The stand-in's shared state, between the libusb functions (usb_api.cpp)
// and the test control (control.cpp). Not for tests.
#pragma once

#include "libusb01_abi.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "sim/libusb01/control.h"

namespace sim::detail {

// Wakes the transfers that wait on one device. A waiter reads generation()
// before it tries the model, so a change in between is never missed.
class port_t {
public:
    uint64_t generation() const;
    void notify();
    // Returns when generation() differs from seen, or at until (if any).
    void wait(uint64_t seen, std::optional<time_point_t> until);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;  // with mutex_
    uint64_t generation_ = 0;          // guarded by mutex_
};

// A configured device with the port its model's listener wakes.
struct device_entry_t {
    device_config_t config;
    std::shared_ptr<port_t> port;
};

struct state_t {
    std::mutex mutex;
    // All below guarded by mutex.
    std::vector<std::vector<device_entry_t>> configured;
    // What the host found: usb_find_busses fills busses, usb_find_devices
    // the devices of each and the entries behind them.
    std::vector<usb_bus> busses;
    std::vector<std::vector<struct usb_device>> devices;
    std::vector<std::vector<device_entry_t>> found;
    // Never freed before exit, so a stale handle is caught, not followed.
    std::deque<std::unique_ptr<usb_dev_handle>> handles;
    int next_handle = 1;
    std::vector<call_t> record;
    std::condition_variable recorded;         // with mutex, after every new call
    size_t waiting = 0;                       // transfers blocked until the device moves
    std::multiset<int> waiting_reads;         // the time-outs of the reads among them
    std::condition_variable waiting_changed;  // with mutex

    std::atomic<int> in_read_floor_ms{0};
    std::atomic<bool> time_out_aborts_endpoint{sim::libusb_time_out_aborts_endpoint};
};

state_t& state();
// Adds call to the record and wakes its waiters; the _locked form expects
// s.mutex held.
void record_locked(state_t& s, call_t call);
void record(call_t call);

}  // namespace sim::detail

// What usb_open hands out; opaque to the host.
struct usb_dev_handle {
    int number = 0;
    sim::detail::device_entry_t device;  // fixed at open
    std::atomic<bool> open{true};
    // Times a transfer on the endpoint timed out and aborted it; a transfer
    // pending when the count moves is cancelled.
    std::atomic<uint64_t> out_aborts{0};
    std::atomic<uint64_t> in_aborts{0};

    std::atomic<uint64_t>& aborts_of(int ep) { return ep == 0x81 ? in_aborts : out_aborts; }
};
