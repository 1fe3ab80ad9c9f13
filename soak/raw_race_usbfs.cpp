// SPDX-License-Identifier: MIT
// The raw race on the real stack: libusb 0.1 over usbfs nodes that umockdev
// emulates. Run it under umockdev's preload. Over 0.1.12 the library's own
// URBs are discarded by DestroyDevice, so raw calls end at once; over
// libusb-compat they run to their time-out.
#include <cstdio>

#include "raw_race.h"
#include "sim/usbfs/libusb_stack.h"
#include "sim/usbfs/testbed.h"

namespace {

// Reads longer than this see a silent device, as the engine's 16 KiB polls
// then do.
constexpr int32_t served_read = 512;

class usbfs_attachment_t final : public raw_race::attachment_t {
public:
    explicit usbfs_attachment_t(sim::usbfs::usbfs_device_t& device) : device_(device) {
        device_.serve_in_up_to(served_read);
    }

    const char* name() const override {
        return original() ? "usbfs under umockdev, libusb 0.1.12"
                          : "usbfs under umockdev, libusb-compat 0.1 over libusb-1.0";
    }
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
    // Each such reap held a transfer for 5 s under umockdev; a kernel would
    // keep it waiting, perhaps for ever.
    uint64_t print_findings() const override {
        const int stranded = device_.stranded_reaps();
        std::printf("usbfs: %d blocking reaps found nothing to reap\n", stranded);
        return static_cast<uint64_t>(stranded);
    }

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
    return raw_race::run(*settings, attachment);
}
