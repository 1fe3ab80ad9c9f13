// SPDX-License-Identifier: MIT
#include "sim/usbfs/testbed.h"

#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "sim/usbfs/core.h"
#include "sim/usbfs/descriptors.h"
#include "sim/usbfs/ioctl_observer.h"

namespace sim::usbfs {
namespace {

// Builds emulated usbfs devices inside a umockdev testbed and takes them away again. add_device()
// describes the device to umockdev, then ties its node to one handler on which an observer and a
// core listen; the handle it returns passes test controls to the core and measurements to the
// observer. remove_device() undoes the node and its folders but keeps the entry, so handles and
// their counts stay usable until the testbed is destroyed.
std::string root_of(UMockdevTestbed* testbed) {
    gchar* root = umockdev_testbed_get_root_dir(testbed);
    std::string path(root);
    g_free(root);
    return path;
}

// A path without a slash comes back unchanged, so a loop that climbs with this needs a stop it is
// sure to meet, such as "/dev" in remove_device().
std::string parent_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

}  // namespace

device_model_t& usbfs_device_t::model() const { return core_->model(); }
void usbfs_device_t::fail_set_configuration(int error_number) { core_->fail_set_configuration(error_number); }
void usbfs_device_t::fail_claim(int error_number) { core_->fail_claim(error_number); }
void usbfs_device_t::serve_in_up_to(size_t urb_length) { core_->serve_in_up_to(urb_length); }
std::vector<bytes_t> usbfs_device_t::out_transfers() const { return core_->out_transfers(); }
void usbfs_device_t::clear_out_transfers() { core_->clear_out_transfers(); }
bool usbfs_device_t::claimed() const { return core_->claimed(); }
int usbfs_device_t::releases() const { return core_->releases(); }
size_t usbfs_device_t::open_files() const { return core_->open_files(); }
int usbfs_device_t::stranded_reaps() const { return core_->stranded_reaps(); }
std::vector<unsigned long> usbfs_device_t::unexpected_ioctls() const { return core_->unexpected_ioctls(); }

usbfs_testbed_t::usbfs_testbed_t() : testbed_(umockdev_testbed_new()) {}

// The testbed goes first: that ends umockdev's worker, so no handler runs
// while the devices go.
usbfs_testbed_t::~usbfs_testbed_t() {
    g_object_unref(testbed_);
    devices_.clear();
}

usbfs_device_t& usbfs_testbed_t::add_device(device_options_t options) {
    const std::vector<uint8_t> contents = node_contents(options.vendor, options.product);
    gerror_t error;
    const std::string record = device_record(options.bus, options.device, contents);
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), error.out())) {
        throw std::runtime_error("umockdev record: " + error.message());
    }
    const std::string node = node_path(options.bus, options.device);
    // The core gets the node's real path beneath the testbed's root, while umockdev is given the
    // path as the program sees it, e.g. /dev/bus/usb/001/002 for bus 1, device 2.
    auto core = std::make_shared<core_t>(options.device, contents, std::move(options.model),
                                         root_of(testbed_) + node, options.park_limit, options.capabilities);
    const auto handler = gobject_ref_t<UMockdevIoctlBase>::adopt(umockdev_ioctl_base_new());
    auto observer = std::make_shared<ioctl_observer_t>();
    // GLib runs handlers in the order they were connected, so the observer must come first to see
    // a request before the core answers it.
    observer->connect(handler.get());
    core->connect(handler.get());
    if (!umockdev_testbed_attach_ioctl(testbed_, node.c_str(), handler.get(), error.out())) {
        throw std::runtime_error("umockdev attach: " + error.message());
    }
    // Reached only when both umockdev calls succeeded, so a throw above leaves devices_ as it was.
    // The device sits behind a unique_ptr because later additions may move the entries, and the
    // reference returned below must survive that.
    devices_.push_back({std::make_unique<usbfs_device_t>(std::move(core), std::move(observer)),
                        sysfs_path(options.bus, options.device), node});
    return *devices_.back().device;
}

void usbfs_testbed_t::remove_device(const usbfs_device_t& device) {
    for (entry_t& entry : devices_) {
        // Matched by address, not by bus and number: a removed entry stays in the list, and a
        // later device may have been given the same node path.
        if (entry.device.get() != &device || !entry.present) {
            continue;
        }
        entry.present = false;
        gerror_t error;
        umockdev_testbed_detach_ioctl(testbed_, entry.node.c_str(), error.out());
        umockdev_testbed_remove_device(testbed_, entry.sysfs_path.c_str());
        // Whatever the testbed leaves of the node (the gate's FIFO) goes too.
        const std::string node = root_of(testbed_) + entry.node;
        ::unlink(node.c_str());
        // Climbs from the bus folder, e.g. 001, then usb, then bus, and stops before /dev. rmdir()
        // takes only empty folders, so another device on the same bus ends the climb at once; a
        // folder already gone does not.
        for (std::string dir = parent_of(node); !dir.ends_with("/dev"); dir = parent_of(dir)) {
            if (::rmdir(dir.c_str()) != 0 && errno != ENOENT) {
                break;
            }
        }
    }
}

bool usbfs_testbed_t::under_preload() { return umockdev_in_mock_environment(); }

// ---- Observation for benchmarks ----
// The device, which owns the observer, outlives the testbed's worker (see
// the testbed's destructor), so the handler never calls a gone observer.
ioctl_counts_t usbfs_device_t::ioctl_counts() const { return observer_->counts(); }
pid_t usbfs_device_t::worker_thread() const { return observer_->worker_thread(); }
void usbfs_device_t::record_urbs(bool on) { core_->record_urbs(on); }
std::vector<reaped_urb_t> usbfs_device_t::reaped_urbs() const { return core_->reaped_urbs(); }
void usbfs_device_t::clear_reaped_urbs() { core_->clear_reaped_urbs(); }
void usbfs_device_t::before_request(std::function<void(unsigned long)> action) {
    observer_->before_request(std::move(action));
}

}  // namespace sim::usbfs
