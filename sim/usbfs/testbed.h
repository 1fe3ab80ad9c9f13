// SPDX-License-Identifier: MIT
// Test control of the emulated kernel: a umockdev testbed whose usbfs nodes
// are served by device models, so that the real libusb 0.1 (and the library
// over it) runs unchanged.
//
// The process must run under umockdev's preload (umockdev-wrapper, or
// LD_PRELOAD=libumockdev-preload.so.0). Create the testbed before the first
// usb_init; libusb finds what it holds at its next usb_find_busses and
// usb_find_devices.
#pragma once

#include <linux/usbdevice_fs.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/model/device_model.h"
#include "sim/usbfs/ioctl_counts.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace sim::usbfs {

class core_t;
class ioctl_observer_t;

// What a node answers to USBDEVFS_GET_CAPABILITIES, as a kernel reports its
// host controller. libusb 0.1.12 never asks; libusb-1.0 (beneath compat)
// asks at each open, and the answer decides how it cuts a bulk transfer
// into URBs.
namespace capabilities {
// An xHCI controller (every PC of the last decade): scatter-gather, so
// libusb-1.0 submits each transfer as one URB of its whole length; no bulk
// continuation, as xHCI does not stop on a short packet.
constexpr uint32_t xhci = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                          USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_REAP_AFTER_DISCONNECT |
                          USBDEVFS_CAP_MMAP | USBDEVFS_CAP_DROP_PRIVILEGES | USBDEVFS_CAP_CONNINFO_EX |
                          USBDEVFS_CAP_SUSPEND;
}  // namespace capabilities

// One URB as a reap handed it back.
struct reaped_urb_t {
    bool in = false;
    int actual = 0;  // bytes moved
    int status = 0;  // 0, a failure's negative errno, or -ENOENT once discarded
};

struct device_options_t {
    int bus = 1;
    int device = 2;
    uint16_t vendor = 0x0483;
    uint16_t product = 0xF125;
    // What the device does with its endpoints; may be shared with another
    // attachment, but the model has one listener, so not at the same time.
    std::shared_ptr<device_model_t> model = std::make_shared<device_model_t>();
    // How long a blocking reap with nothing to reap waits before it is let
    // go (see stranded_reaps()); a kernel would wait on.
    std::chrono::milliseconds park_limit{5000};
    // The capabilities the node reports; none: it refuses the request with
    // ENOTTY, as a kernel before 2.6.32 did, and libusb-1.0 then cuts bulk
    // transfers into URBs of 16 KiB, all submitted at once.
    std::optional<uint32_t> capabilities = capabilities::xhci;
};

// One emulated device. Every function is thread-safe.
class usbfs_device_t {
public:
    usbfs_device_t(std::shared_ptr<core_t> core, std::shared_ptr<ioctl_observer_t> observer)
        : core_(std::move(core)), observer_(std::move(observer)) {}

    device_model_t& model() const;

    // SETCONFIGURATION fails with this errno (0: succeeds again).
    void fail_set_configuration(int error_number);
    // CLAIMINTERFACE fails with this errno (0: succeeds again), e.g. EBUSY.
    void fail_claim(int error_number);
    // IN URBs longer than urb_length see a silent device, so a short read
    // can be served while the engine's 16 KiB polls get nothing.
    void serve_in_up_to(size_t urb_length);

    // The bytes of every OUT URB submitted, in order; one URB per entry.
    std::vector<bytes_t> out_transfers() const;
    void clear_out_transfers();
    // Whether some open file holds interface 0.
    bool claimed() const;
    // RELEASEINTERFACE requests that succeeded.
    int releases() const;
    // Files of the node that are open. A close is seen a moment after it
    // returned: wait for the count, don't sample it.
    size_t open_files() const;
    // Blocking reaps that found nothing to reap and waited in vain: libusb
    // 0.1 discards and reaps after a time-out even when its URB was reaped
    // already, by another thread of the same file or by its own last poll
    // past the time-out. On a real kernel that thread stays blocked until
    // some other URB of the file completes, maybe for ever.
    int stranded_reaps() const;
    // Requests the adapter does not know; libusb 0.1 makes none.
    std::vector<unsigned long> unexpected_ioctls() const;

    // ---- Observation for benchmarks: what the node was asked ----
    // Requests of each kind since the device was added.
    ioctl_counts_t ioctl_counts() const;
    // Every URB reaped since record_urbs(true), in the order reaped; off by
    // default, as a soak reaps millions.
    void record_urbs(bool on);
    std::vector<reaped_urb_t> reaped_urbs() const;
    void clear_reaped_urbs();
    // Kernel id of the testbed's worker thread, which runs this node's
    // handlers; 0 before the first request.
    pid_t worker_thread() const;
    // Runs action with each request's number on the worker, before the
    // node answers it, so a test can change the device at an exact step of
    // libusb's transfer. Empty: no action. The next request sees the change.
    void before_request(std::function<void(unsigned long)> action);

private:
    std::shared_ptr<core_t> core_;
    std::shared_ptr<ioctl_observer_t> observer_;
};

class usbfs_testbed_t {
public:
    usbfs_testbed_t();
    usbfs_testbed_t(const usbfs_testbed_t&) = delete;
    usbfs_testbed_t& operator=(const usbfs_testbed_t&) = delete;
    // Removes the testbed and its devices; no file of theirs may be open.
    ~usbfs_testbed_t();

    // Adds a device whose node is /dev/bus/usb/BBB/DDD. The returned handle
    // stays valid while the testbed lives.
    usbfs_device_t& add_device(device_options_t options = {});
    // Takes the device's node and sysfs entry away, and its bus folders once
    // empty, as when a host controller goes. No file of the node may be open.
    // A device removed already stays so.
    void remove_device(const usbfs_device_t& device);

    // Whether umockdev's preload is in this process.
    static bool under_preload();

private:
    struct entry_t {
        std::unique_ptr<usbfs_device_t> device;
        std::string sysfs_path;
        std::string node;
        bool present = true;
    };

    UMockdevTestbed* testbed_;
    std::vector<entry_t> devices_;
};

}  // namespace sim::usbfs
