// SPDX-License-Identifier: MIT
// The soak on the real stack: libusb 0.1 (Debian's 0.1.12, or compat over
// libusb-1.0) over usbfs nodes that umockdev emulates. Run it under
// umockdev's preload.
#include <cstdio>

#include "sim/usbfs/libusb_stack.h"
#include "sim/usbfs/testbed.h"
#include "soak.h"

namespace {

class usbfs_attachment_t final : public soak::attachment_t {
public:
    explicit usbfs_attachment_t(sim::usbfs::usbfs_device_t& device) : device_(device) {}

    const char* name() const override {
        return sim::usbfs::libusb_stack() == sim::usbfs::libusb_stack_t::compat
                   ? "usbfs under umockdev, libusb-compat 0.1 over libusb-1.0"
                   : "usbfs under umockdev, libusb 0.1.12";
    }
    sim::device_model_t& model() override { return device_.model(); }
    void forget_traffic() override {
        device_.clear_out_transfers();
        device_.model().clear_frames();
    }
    // Each such reap held the library's transfer for 5 s under umockdev;
    // a kernel would keep it waiting until another URB of the file
    // completed, perhaps for ever: each one fails the run.
    uint64_t print_findings() const override {
        const int stranded = device_.stranded_reaps();
        std::printf("usbfs: %d blocking reaps found nothing to reap and were let go after 5 s\n", stranded);
        return static_cast<uint64_t>(stranded);
    }
    // An ENODEV from the model leaves the node's URBs failing for good: a
    // device that comes back is unplugged with the host controllers' codes.
    std::vector<int> gone_codes() const override { return {-108, -71}; }

private:
    sim::usbfs::usbfs_device_t& device_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::optional<soak::settings_t> settings = soak::parse_settings(argc, argv);
    if (!settings) {
        return 2;
    }
    // The testbed first: it is what tells the preload where to look.
    sim::usbfs::usbfs_testbed_t testbed;
    if (!sim::usbfs::usbfs_testbed_t::under_preload()) {
        std::fprintf(stderr, "run under umockdev's preload (umockdev-wrapper)\n");
        return 2;
    }
    if (!sim::usbfs::libusb_stack_is_the_one_asked()) {
        std::fprintf(stderr, "running over libusb %s, not the stack VELMO_TEST_LIBUSB_STACK names\n",
                     sim::usbfs::libusb_stack_name());
        return 2;
    }
    usbfs_attachment_t attachment(testbed.add_device());
    return soak::run_soak(*settings, attachment);
}
