// SPDX-License-Identifier: MIT
// The raw race on the real stack: libusb 0.1 over usbfs nodes that umockdev
// emulates. Run it under umockdev's preload. Over 0.1.12 the library's own
// URBs are discarded by DestroyDevice, so raw calls end at once; over
// libusb-compat they run to their time-out.

#include "raw_race.h"
#include "usbfs_run.h"

namespace {

// Reads longer than this see a silent device, as the engine's 16 KiB polls
// then do.
constexpr int32_t served_read = 512;

class usbfs_attachment_t final : public raw_race::attachment_t {
public:
    explicit usbfs_attachment_t(sim::usbfs::usbfs_device_t& device) : device_(device) {
        device_.serve_in_up_to(served_read);
    }

    const char* name() const override { return soak::usbfs_attachment_name(); }
    sim::device_model_t& model() override { return device_.model(); }
    int32_t longest_host_read() const override { return served_read; }
    bool ends_transfers_early() const override { return original(); }
    // The node's model stays unplugged for good.
    bool unplugs() const override { return false; }
    void replug() override {}
    void forget_traffic() override {
        device_.clear_out_transfers();
        device_.model().clear_frames();
    }
    uint64_t print_findings() const override { return soak::print_stranded_reaps(device_); }

private:
    static bool original() { return sim::usbfs::libusb_stack() == sim::usbfs::libusb_stack_t::original; }

    sim::usbfs::usbfs_device_t& device_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::optional<raw_race::settings_t> settings = raw_race::parse_settings(argc, argv);
    if (!settings) {
        return 2;
    }
    sim::usbfs::usbfs_testbed_t testbed;
    if (!soak::usbfs_run_ready()) {
        return 2;
    }
    usbfs_attachment_t attachment(testbed.add_device());
    return raw_race::run(*settings, attachment);
}
