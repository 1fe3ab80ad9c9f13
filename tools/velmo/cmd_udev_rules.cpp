// SPDX-License-Identifier: MIT
// velmo udev-rules: the rules file that lets the user at the machine open the
// device, and how to put it in place, unless it is in place already.
#include <cstdio>
#include <filesystem>
#include <string>

#include "commands.h"
#include "program.h"
#include "udev_rules.h"

namespace velmo::tool {
namespace {

// Where udev reads rules from: the package's place first, then the admin's.
constexpr const char* rules_places[] = {"/usr/lib/udev/rules.d/60-velmo.rules",
                                        "/lib/udev/rules.d/60-velmo.rules",
                                        "/etc/udev/rules.d/60-velmo.rules"};

std::string installed_rules() {
    for (const char* place : rules_places) {
        std::error_code error;
        if (std::filesystem::exists(place, error)) {
            return place;
        }
    }
    return {};
}

}  // namespace

int run_udev_rules(const options_t& options) {
    std::fputs(udev_rules_text, stdout);
    if (options.quiet) {
        return 0;
    }
    if (const std::string installed = installed_rules(); !installed.empty()) {
        std::fprintf(stderr, "\nInstalled already: %s%s\n", installed.c_str(),
                     installed.starts_with("/etc/") ? "" : " (the package installs it)");
        return 0;
    }
    const std::filesystem::path self = own_program();
    std::fprintf(stderr,
                 "\nTo install it (the package installs it in %s):\n"
                 "  %s udev-rules -q | sudo tee %s >/dev/null\n"
                 "  sudo udevadm control --reload-rules\n"
                 "  sudo udevadm trigger --subsystem-match=usb --attr-match=idVendor=0483\n"
                 "then unplug and replug the device, or log in again.\n",
                 rules_places[0], self.empty() ? "velmo" : self.string().c_str(), rules_places[2]);
    return 0;
}

}  // namespace velmo::tool
