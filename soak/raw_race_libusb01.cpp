// SPDX-License-Identifier: MIT
// The raw race against the libusb 0.1 stand-in, linked ahead of the real
// one. libusb's own transfers cannot be ended early: DestroyDevice waits
// for the raw calls still running.
#include "raw_race.h"
#include "sim/libusb01/control.h"

namespace {

// GetData's time-out: the engine's reads are all shorter.
constexpr int host_read_timeout_ms = 5000;

class libusb01_attachment_t final : public raw_race::attachment_t {
public:
    libusb01_attachment_t() { replug(); }
    const char* name() const override { return "libusb 0.1 stand-in"; }
    sim::device_model_t& model() override { return sim::model(); }
    int32_t longest_host_read() const override { return 512; }
    bool ends_transfers_early() const override { return false; }
    bool unplugs() const override { return true; }
    void replug() override {
        sim::reset();
        sim::set_in_read_floor(host_read_timeout_ms);
    }
    void forget_traffic() override {
        sim::clear_calls();
        sim::model().clear_frames();
    }
};

}  // namespace

int main(int argc, char** argv) {
    const std::optional<raw_race::settings_t> settings = raw_race::parse_settings(argc, argv);
    if (!settings) {
        return 2;
    }
    libusb01_attachment_t attachment;
    return raw_race::run(*settings, attachment);
}
