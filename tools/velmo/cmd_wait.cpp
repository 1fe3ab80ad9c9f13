// SPDX-License-Identifier: MIT
// velmo wait and the global --wait: libusb 0.1 tells of no device that
// comes, so the bus is searched again every bus_poll_interval. A search
// reads the device lists, and opens no device (but for a selection by
// serial number), so four a second cost nothing that can be measured.
#include <cstdio>
#include <thread>

#include "bus.h"
#include "exit_codes.h"
#include "report.h"
#include "rig.h"

namespace velmo::tool {
namespace {

using steady = std::chrono::steady_clock;

const poll_clock_t real_clock{[] { return steady::now(); },
                              [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};

// None: for ever.
std::chrono::milliseconds limit_of(double seconds) {
    return seconds > 0 ? as_ms(seconds) : std::chrono::milliseconds::max();
}

// The first device that the selection takes, once there is one.
std::optional<found_device_t> wait_for_device(double timeout_s) {
    std::optional<found_device_t> found;
    poll_until(
        [&found] {
            const std::vector<found_device_t> devices = present_devices();
            if (!devices.empty()) {
                found = devices.front();
            }
            return found.has_value();
        },
        limit_of(timeout_s), real_clock);
    return found;
}

// "no device 0483:f125 came within 5 s".
std::string none_came_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return "no device " + device_id_text() +
           (selection_given() ? " that --device or VELMO_USB_DEVICE selects" : "") + " came within " + text +
           " s";
}

}  // namespace

void wait_before_command(const options_t& options) {
    if (options.wait_s <= 0) {
        return;
    }
    if (!wait_for_device(options.wait_s)) {
        throw failure_t{exit_no_device, none_came_text(options.wait_s) + " (--wait)"};
    }
}

int run_wait(const options_t& options, double timeout_s) {
    const std::optional<found_device_t> found = wait_for_device(timeout_s);
    if (!found) {
        throw failure_t{exit_timed_out, none_came_text(timeout_s)};
    }
    report_set("node", found->node);
    report_set("port", found->port.empty() ? report_value_t(nullptr) : report_value_t(found->port));
    if (!options.json) {
        std::printf("%s%s%s\n", found->node.c_str(), found->port.empty() ? "" : "  port ",
                    found->port.c_str());
    }
    return exit_ok;
}

}  // namespace velmo::tool
