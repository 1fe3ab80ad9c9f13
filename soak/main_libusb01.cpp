// SPDX-License-Identifier: MIT
// The soak against the libusb 0.1 stand-in, linked ahead of the real one.
#include "sim/libusb01/control.h"
#include "soak.h"

namespace {

class libusb01_attachment_t final : public soak::attachment_t {
public:
    const char* name() const override { return "libusb 0.1 stand-in"; }
    sim::device_model_t& model() override { return sim::model(); }
    void forget_traffic() override {
        sim::clear_calls();
        sim::model().clear_frames();
    }
};

}  // namespace

int main(int argc, char** argv) {
    const std::optional<soak::settings_t> settings = soak::parse_settings(argc, argv);
    if (!settings) {
        return 2;
    }
    sim::reset();
    libusb01_attachment_t attachment;
    return soak::run_soak(*settings, attachment);
}
