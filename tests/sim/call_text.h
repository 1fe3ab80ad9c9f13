// SPDX-License-Identifier: MIT
// Recorded libusb calls as text, for tables of expected call sequences:
// "usb_open(0,1)=h1", "usb_bulk_write(h1,3,33,5000)=33". Handle numbers
// become h1, h2, ... in order of first appearance, so a table does not
// depend on how many handles the process opened before.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/libusb01/control.h"

namespace sim_test {

class call_text_t {
public:
    std::string operator()(const sim::call_t& call) {
        const bool opens = call.function == "usb_open";
        const bool on_handle = !opens && !call.args.empty();
        std::string text(call.function);
        text += '(';
        for (size_t i = 0; i < call.args.size(); ++i) {
            text += i == 0 ? "" : ",";
            text += i == 0 && on_handle ? handle(call.args[i]) : std::to_string(call.args[i]);
        }
        text += ")=";
        text += opens && call.result != 0 ? handle(call.result) : std::to_string(call.result);
        return text;
    }

private:
    std::string handle(int number) {
        if (number == 0) {
            return "none";
        }
        // Appended, not "h" + ...: GCC 12 sees a false overlap in the
        // operator+ of a literal and a temporary at -O2 (-Wrestrict).
        std::string name = "h";
        name += std::to_string(names_.size() + 1);
        const auto [at, fresh] = names_.try_emplace(number, std::move(name));
        return at->second;
    }

    std::map<int, std::string> names_;
};

inline std::vector<std::string> describe(const std::vector<sim::call_t>& calls) {
    call_text_t text;
    std::vector<std::string> lines;
    for (const sim::call_t& call : calls) {
        lines.push_back(text(call));
    }
    return lines;
}

// The calls that find, open and close a device: none of the transfers.
inline std::vector<std::string> connection_calls() {
    return describe(
        sim::calls({"usb_init", "usb_find_busses", "usb_find_devices", "usb_get_busses", "usb_open",
                    "usb_set_configuration", "usb_claim_interface", "usb_release_interface", "usb_close"}));
}

}  // namespace sim_test
