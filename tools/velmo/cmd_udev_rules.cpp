// SPDX-License-Identifier: MIT
// velmo udev-rules: the rules file that lets the user at the machine open the
// device, and how to put it in place.
#include <cstdio>

#include "commands.h"
#include "udev_rules.h"

namespace velmo::tool {

int run_udev_rules(const options_t& options) {
    std::fputs(udev_rules_text, stdout);
    if (!options.quiet) {
        std::fputs(
            "\nThe package installs this file already (lib/udev/rules.d/60-velmo.rules). To install it\n"
            "by hand, as root (or through sudo):\n"
            "  velmo udev-rules -q > /etc/udev/rules.d/60-velmo.rules\n"
            "  udevadm control --reload-rules\n"
            "  udevadm trigger --subsystem-match=usb --attr-match=idVendor=0483\n"
            "then unplug and replug the device, or log in again.\n",
            stderr);
    }
    return 0;
}

}  // namespace velmo::tool
