// velmo simulate [--faults LIST] -- PROGRAM [ARG...]: runs any host program
// against the simulated device. The program is given the simulated device's
// stand-in for libusb 0.1 by LD_PRELOAD, so the library it loads reaches the
// same device that --simulate shows, set up with the faults of LIST, which
// the stand-in reads from its environment when it is loaded.
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "interrupt.h"
#include "options.h"
#include "simulation.h"

namespace velmo::tool {
namespace {

struct simulate_options_t {
    std::string faults;
    std::vector<std::string> program;
};

[[noreturn]] void run_simulated(const options_t& options, const simulate_options_t& simulate) {
    // --faults, or the global --simulate-faults when that is all there is.
    const std::string& faults = simulate.faults.empty() ? options.faults : simulate.faults;
    std::string preload = simulated_preload(faults);
    if (const char* earlier = std::getenv("LD_PRELOAD"); earlier != nullptr && *earlier != '\0') {
        preload += std::string(":") + earlier;
    }
    if (setenv("LD_PRELOAD", preload.c_str(), 1) != 0 ||
        setenv(simulated_fault_variable, faults.c_str(), 1) != 0) {
        throw failure_t{exit_internal, std::string("cannot set the environment: ") + std::strerror(errno)};
    }
    std::vector<char*> argv;
    for (const std::string& word : simulate.program) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    restore_interrupts();
    execvp(argv[0], argv.data());
    throw failure_t{errno == ENOENT ? exit_usage : exit_internal,
                    "cannot run " + simulate.program.front() + ": " + std::strerror(errno)};
}

}  // namespace

void add_simulate(CLI::App& app, options_t& options, action_t& action) {
    auto simulate_options = std::make_shared<simulate_options_t>();
    CLI::App* command = app.add_subcommand(
        "simulate",
        "Run a host program against the simulated device: the library it loads finds the device that "
        "--simulate shows, with the faults of --faults");
    command
        ->add_option("--faults", simulate_options->faults,
                     "Turn on faults of the simulated device: the list of --simulate-faults (velmo --help)")
        ->type_name("FAULTS");
    command->add_option("PROGRAM", simulate_options->program, "The program and its arguments, after --")
        ->required();
    command->callback([&options, &action, simulate_options] {
        action = [&options, simulate_options]() -> int { run_simulated(options, *simulate_options); };
    });
}

}  // namespace velmo::tool
