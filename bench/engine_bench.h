// SPDX-License-Identifier: MIT
// The engine benchmark: what a stack must offer, the figures a run yields,
// and the parts that measure them. One program links exactly one stack; a
// driver runs several programs and sets their figures side by side.
#pragma once

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/model/device_model.h"

// One USB transfer that the engine made, in the order it returned.
struct bench_transfer_t {
    bool is_read = false;
    int result = 0;  // bytes moved, or a negative libusb code
};

// The way the unchanged library reaches the simulated device. Nothing but
// the engine makes transfers while a part runs, so every transfer counts.
class bench_stack_t {
public:
    virtual ~bench_stack_t() = default;
    virtual const char* name() const = 0;
    // The device that the next CreateDevice (or device open) finds, as new:
    // answering positively at once, no frames received, an empty transfer
    // record. Only between connections.
    virtual sim::device_model_t& fresh_device() = 0;
    virtual std::vector<bench_transfer_t> transfers() = 0;
    virtual void clear_transfers() = 0;
};

// The stack linked into this program.
bench_stack_t& linked_stack();

// Cases shared by the parts that measure them and the catalogue that names
// their rows.
struct reply_case_t {
    int delay_ms;  // how long after a request the device answers it
    int requests;  // how many are sent back to back
};
inline constexpr reply_case_t reply_cases[] = {{0, 300}, {5, 200}, {50, 40}};
// How long after the request reached a silent device DestroyDevice is called.
inline constexpr int destroy_delays_ms[] = {10, 250, 450};

// The key of a figure measured for one case, e.g. "destroy_silent_250ms".
std::string case_key(const char* figure, int delay_ms);

// Figures by key; NaN marks one that could not be measured.
using results_t = std::map<std::string, double>;
inline constexpr double not_measured = NAN;

// One row of the report. limit is NaN when the figure has no target;
// usbfs_limit, when not NaN, is the usbfs stacks' own, where umockdev's
// round trips cost what a kernel does not.
struct figure_t {
    std::string key;
    std::string label;
    std::string unit;
    double limit = not_measured;
    double usbfs_limit = not_measured;

    double limit_for(const std::string& stack) const {
        return stack.starts_with("usbfs") && !std::isnan(usbfs_limit) ? usbfs_limit : limit;
    }
};

// Every figure in report order; the driver needs it to lay out rows that
// arrive from other processes as bare key-value lines.
std::vector<figure_t> figure_catalogue();

void print_table(const std::vector<std::string>& columns, const std::vector<results_t>& results);
void print_key_values(const results_t& results);
results_t parse_key_values(const std::string& text);

// The parts, each over its own connection, adding its figures to results.
// sleep_ms is one 1 ms sleep as measured at the start of the run.
double measure_sleep_ms();
void measure_period(bench_stack_t& stack, double sleep_ms, results_t& results);
void measure_idle_latency(bench_stack_t& stack, double sleep_ms, results_t& results);
void measure_destroy(bench_stack_t& stack, results_t& results);
void measure_retransmit_gap(bench_stack_t& stack, results_t& results);
void measure_reads(bench_stack_t& stack, results_t& results);
void measure_idle_cost(bench_stack_t& stack, results_t& results);
void measure_train_waits(bench_stack_t& stack, results_t& results);
void measure_image_throughput(bench_stack_t& stack, results_t& results);
// Peak resident set so far, KiB.
double peak_rss_kib();

// Runs the given stacks, each in a process of its own (the programs lie
// beside this one), and prints them side by side. Returns the exit status.
int drive_stacks(const std::vector<std::string>& stacks);

// What the parts share: the clock, the host callbacks of the one
// connection, and that connection itself.
using bench_clock = std::chrono::steady_clock;

double ms_between(bench_clock::time_point from, bench_clock::time_point to);
double median_of(std::vector<double> samples);
double max_of(const std::vector<double>& samples);
void sleep_for_ms(int ms);

// The library takes plain function pointers, so the callbacks of the one
// connection land in one probe per process. They run on the receive thread.
class response_probe_t {
public:
    static response_probe_t& instance();
    static void on_response(uint16_t command, uint8_t ok, const uint8_t* frame, uint32_t size);
    static void on_error(int32_t direction, int32_t code);

    void forget();
    // False when fewer than count responses came within the time.
    bool wait_for(size_t count, std::chrono::milliseconds within);
    // When each response since the last forget() came, in order.
    std::vector<bench_clock::time_point> times();

private:
    std::mutex mutex_;
    std::condition_variable arrived_;             // with mutex_
    std::vector<bench_clock::time_point> times_;  // guarded by mutex_
};

// Queues count requests through the exports; false if one was refused.
bool send_requests(int count);

// A connection of the shared library to whatever device the stack offers
// now, over the probe's callbacks; ended when it goes out of scope.
class bench_connection_t {
public:
    bench_connection_t();
    ~bench_connection_t();
    bench_connection_t(const bench_connection_t&) = delete;
    bench_connection_t& operator=(const bench_connection_t&) = delete;

    bool ok() const noexcept { return open_; }
    // Ends the connection now; how long DestroyDevice took, ms.
    double destroy_ms();

private:
    bool open_;
};
