// SPDX-License-Identifier: MIT
// velmo_engine_bench: how fast and how frugal the protocol engine is against
// the simulated device. Without options it measures the stack it is linked
// with; --stack=a,b runs each named stack's program and prints them side by
// side; --emit=kv prints bare key=value lines for such a driver.
//
// Also what the parts share: the clock, the probe of the host callbacks and
// the connection they measure over.
#include "engine_bench.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "velmo_usb.h"

double ms_between(bench_clock::time_point from, bench_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double median_of(std::vector<double> samples) {
    if (samples.empty()) {
        return NAN;
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

double max_of(const std::vector<double>& samples) {
    return samples.empty() ? NAN : *std::max_element(samples.begin(), samples.end());
}

void sleep_for_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

response_probe_t& response_probe_t::instance() {
    static response_probe_t probe;
    return probe;
}

void response_probe_t::on_response(uint16_t, uint8_t, const uint8_t*, uint32_t) {
    response_probe_t& probe = instance();
    const bench_clock::time_point now = bench_clock::now();
    {
        std::lock_guard<std::mutex> guard(probe.mutex_);
        probe.times_.push_back(now);
    }
    probe.arrived_.notify_all();
}

// Every request is answered positively or not at all, so an error is news
// worth a line beside the figures.
void response_probe_t::on_error(int32_t direction, int32_t code) {
    std::fprintf(stderr, "engine bench: error callback (%d, %d)\n", static_cast<int>(direction),
                 static_cast<int>(code));
}

void response_probe_t::forget() {
    std::lock_guard<std::mutex> guard(mutex_);
    times_.clear();
}

bool response_probe_t::wait_for(size_t count, std::chrono::milliseconds within) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, within, [&] { return times_.size() >= count; });
}

std::vector<bench_clock::time_point> response_probe_t::times() {
    std::lock_guard<std::mutex> guard(mutex_);
    return times_;
}

bool send_requests(int count) {
    static const uint8_t payload[] = {0x01, 0x02, 0x03, 0x04};
    for (int i = 0; i < count; ++i) {
        if (SendCommand(0x0042, payload, sizeof payload) != 0) {
            return false;
        }
    }
    return true;
}

bench_connection_t::bench_connection_t() {
    response_probe_t::instance().forget();
    open_ = CreateDevice(&response_probe_t::on_response, &response_probe_t::on_error) == 0;
    if (!open_) {
        std::fprintf(stderr, "engine bench: CreateDevice failed\n");
    }
}

bench_connection_t::~bench_connection_t() {
    if (open_) {
        DestroyDevice();
    }
}

double bench_connection_t::destroy_ms() {
    const bench_clock::time_point start = bench_clock::now();
    DestroyDevice();
    open_ = false;
    return ms_between(start, bench_clock::now());
}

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
