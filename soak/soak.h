// SPDX-License-Identifier: MIT
// The soak: the shipped library, through its seven exports, against the
// simulated device, with several host threads queueing commands, images
// and firmware while the device and the connection misbehave in every way
// the settings allow. It ends by checking that nothing was lost or
// misattributed, and prints its figures.
#pragma once

#include <cstdint>
#include <vector>

#include "settings.h"
#include "sim/model/device_model.h"

namespace soak {

// How the library reaches the model: the libusb 0.1 stand-in, or the
// kernel's usbfs emulated under the real libusb 0.1.
class attachment_t {
public:
    virtual ~attachment_t() = default;
    virtual const char* name() const = 0;
    virtual sim::device_model_t& model() = 0;
    // Forgets what the attachment and the model record of the traffic: the
    // soak keeps its own account.
    virtual void forget_traffic() = 0;
    // Prints what the attachment itself saw go wrong, as lines of the
    // report, and returns how many failures that is; nothing by default.
    virtual uint64_t print_findings() const { return 0; }
    // What every transfer fails with while the device is away, one code
    // per unplug: ENODEV, or ESHUTDOWN and EPROTO as some host controllers
    // complete a URB when their device goes.
    virtual std::vector<int> gone_codes() const { return {-19, -108, -71}; }
};

// Runs the soak and prints its figures: 0 when every check held, 1 when
// one failed, 2 when the connection could not even be opened.
int run_soak(const settings_t& settings, attachment_t& attachment);

}  // namespace soak
