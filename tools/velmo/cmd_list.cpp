// velmo list: the matching devices on the bus and whether each can be used.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "bus.h"
#include "exit_codes.h"
#include "options.h"

namespace velmo::tool {

void add_list(CLI::App& app, const options_t&, action_t& action) {
    CLI::App* command =
        app.add_subcommand("list", "List the devices 0483:f125 on the bus and whether each can be opened");
    command->callback([&action] {
        action = [] {
            const std::vector<found_device_t> devices = find_devices();
            if (devices.empty()) {
                throw failure_t{exit_no_device, "no device 0483:f125 found; is it plugged in?"};
            }
            for (const found_device_t& device : devices) {
                std::printf("bus %03d device %03d  0483:f125  %s\n", device.bus, device.device,
                            access_text(device).c_str());
            }
            return exit_ok;
        };
    });
}

}  // namespace velmo::tool
