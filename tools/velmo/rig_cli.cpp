// SPDX-License-Identifier: MIT
// The rig's part of the command line (rig.h).
#include <CLI/CLI.hpp>

#include <cstdlib>
#include <memory>
#include <string>

#include "exit_codes.h"
#include "rig.h"
#include "simulation.h"
#include "usb/selection.h"

namespace velmo::tool {

int run_wait(const options_t& options, double timeout_s);
void remember_command_line(int argc, char** argv);

namespace {

constexpr int most_simulated_devices = 32;
constexpr double most_seconds = 86400.0;

void set_variable(const char* name, const std::string& value) {
#if defined(_WIN32)
    if (_putenv_s(name, value.c_str()) != 0) {
#else
    if (setenv(name, value.c_str(), 1) != 0) {
#endif
        throw failure_t{exit_internal, std::string("cannot set ") + name};
    }
}

CLI::Option* add_wait_seconds(CLI::App& command, const std::string& name, double& seconds,
                              const std::string& description) {
    return command.add_option(name, seconds, description)
        ->type_name("S")
        ->check(CLI::Range(0.001, most_seconds).description(""));
}

void add_global_rig_options(CLI::App& app, options_t& options) {
    app.add_flag_function(
           "--simulate{1}",
           [&options](std::int64_t devices) {
               options.simulate = true;
               set_variable(simulated_devices_variable, std::to_string(devices));
           },
           "Use the simulated device instead of the bus: no hardware, no root; --simulate=N: a rig of N "
           "devices, each with its own port path and serial number")
        ->check(CLI::Range(1, most_simulated_devices).description(""));
    app.add_option_function<std::string>(
           "--device",
           [](const std::string& selection) { set_variable(device_selection_variable, selection); },
           "Open this device of several: BUS/DEVICE (001/007), a port path (1-3.2) or serial=TEXT, as "
           "VELMO_USB_DEVICE does (velmo list shows them)")
        ->type_name("SEL");
    add_wait_seconds(app, "--wait", options.wait_s,
                     "Wait up to S seconds for the device to be plugged in before the subcommand starts");
}

void add_wait(CLI::App& app, options_t& options, action_t& action) {
    auto timeout = std::make_shared<double>(0.0);
    CLI::App* command = app.add_subcommand(
        "wait", "Wait until a device (the one --device selects) is on the bus, and print where it is");
    add_wait_seconds(*command, "--timeout", *timeout, "Give up after S seconds (default: wait for ever)");
    command->callback([&action, &options, timeout] {
        action = [&options, timeout] { return run_wait(options, *timeout); };
    });
}

void add_all_flag(CLI::App& app, const char* subcommand, options_t& options) {
    app.get_subcommand(subcommand)
        ->add_flag("--all", options.all,
                   "Send it to every device on the bus at once, one process each; a line of progress each "
                   "and a table at the end");
}

}  // namespace

void add_rig_options(CLI::App& app, options_t& options, action_t& action, int argc, char** argv) {
    remember_command_line(argc, argv);
    add_global_rig_options(app, options);
    add_wait(app, options, action);
    add_all_flag(app, "image", options);
    add_all_flag(app, "flash", options);
    app.get_subcommand("simulate")
        ->add_option_function<int>(
            "--devices",
            [](int devices) { set_variable(simulated_devices_variable, std::to_string(devices)); },
            "Present a rig of N simulated devices (1 to 32), each with its own port path and serial number")
        ->type_name("N")
        ->check(CLI::Range(1, most_simulated_devices).description(""));
}

}  // namespace velmo::tool
