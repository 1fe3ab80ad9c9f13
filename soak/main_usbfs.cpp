// SPDX-License-Identifier: MIT
// The soak on the real stack: libusb 0.1 (Debian's 0.1.12, or compat over
// libusb-1.0) over usbfs nodes that umockdev emulates. Run it under
// umockdev's preload.

#include "soak.h"
#include "usbfs_run.h"

namespace {

class usbfs_attachment_t final : public soak::attachment_t {
public:
    explicit usbfs_attachment_t(sim::usbfs::usbfs_device_t& device) : device_(device) {}

    const char* name() const override { return soak::usbfs_attachment_name(); }
    sim::device_model_t& model() override { return device_.model(); }
    void forget_traffic() override {
        device_.clear_out_transfers();
        device_.model().clear_frames();
    }
    // Each stranded reap fails the run.
    uint64_t print_findings() const override { return soak::print_stranded_reaps(device_); }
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
    sim::usbfs::usbfs_testbed_t testbed;
    if (!soak::usbfs_run_ready()) {
        return 2;
    }
    usbfs_attachment_t attachment(testbed.add_device());
    return soak::run_soak(*settings, attachment);
}
