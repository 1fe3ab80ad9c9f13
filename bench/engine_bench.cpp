// velmo_engine_bench: how fast and how frugal the protocol engine is against
// the simulated device. Without options it measures the stack it is linked
// with; --stack=a,b runs each named stack's program and prints them side by
// side; --emit=kv prints bare key=value lines for such a driver.
#include <cstdio>
#include <cstring>
#include <sstream>

#include "engine_bench.h"

namespace {

struct options_t {
    std::vector<std::string> stacks;
    bool key_values = false;
    bool valid = true;
};

std::vector<std::string> split_commas(const std::string& list) {
    std::vector<std::string> items;
    std::istringstream stream(list);
    std::string item;
    while (std::getline(stream, item, ',')) {
        items.push_back(item);
    }
    return items;
}

options_t parse_options(int argc, char** argv) {
    options_t options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--stack=", 0) == 0) {
            options.stacks = split_commas(argument.substr(std::strlen("--stack=")));
        } else if (argument == "--emit=kv") {
            options.key_values = true;
        } else {
            options.valid = false;
        }
    }
    return options;
}

// Each part opens its own connection on a fresh device, so none sees the
// traffic of another; the RSS before the first connection is the baseline
// of the program itself.
results_t run_parts(bench_stack_t& stack) {
    results_t results;
    results["rss_start_kib"] = peak_rss_kib();
    const double sleep_ms = measure_sleep_ms();
    results["sleep_ms"] = sleep_ms;
    measure_period(stack, sleep_ms, results);
    measure_idle_latency(stack, sleep_ms, results);
    measure_retransmit_gap(stack, results);
    measure_reads(stack, results);
    measure_destroy(stack, results);
    measure_idle_cost(stack, results);
    // Before the image parts, whose images and full queues would hide it.
    results["rss_peak_kib"] = peak_rss_kib();
    measure_train_waits(stack, results);
    measure_image_throughput(stack, results);
    return results;
}

}  // namespace

int main(int argc, char** argv) {
    const options_t options = parse_options(argc, argv);
    if (!options.valid) {
        std::fprintf(stderr, "usage: %s [--stack=NAME[,NAME...]] [--emit=kv]\n", argv[0]);
        return 2;
    }
    bench_stack_t& stack = linked_stack();
    const bool only_linked =
        options.stacks.empty() || (options.stacks.size() == 1 && options.stacks.front() == stack.name());
    if (!only_linked) {
        return drive_stacks(options.stacks);
    }
    const results_t results = run_parts(stack);
    if (options.key_values) {
        print_key_values(results);
    } else {
        print_table({stack.name()}, {results});
    }
    return 0;
}
