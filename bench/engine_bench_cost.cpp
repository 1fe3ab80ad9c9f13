// SPDX-License-Identifier: MIT
// What the engine spends: device reads per answered request, and CPU, wake-
// ups and reads of a connection that has nothing to do.
#include <sys/resource.h>

#include <algorithm>
#include <ctime>

#include "engine_bench.h"

namespace {

using namespace std::chrono_literals;

// Lets the work of opening the connection die down, so it is not charged to the idle figures.
constexpr int settle_ms = 500;
// Long enough to add up small costs: 0.15 % of one core over 3000 ms is only 4.5 ms of CPU time.
constexpr int idle_measure_ms = 3000;

// timed_out is a subset of reads, not a separate count.
struct read_count_t {
    int reads = 0;
    int timed_out = 0;
};

// Reads from the first write on (earlier ones served the idle connection)
// up to the one that brought the last answer in.
read_count_t count_reads(const std::vector<bench_transfer_t>& transfers) {
    read_count_t total;
    // Snapshot of total at the latest read that carried data. After a write, the results time-out,
    // 64, time-out give 2 reads with 1 timed out; the trailing read is dropped.
    read_count_t upto_last_data;
    bool writing_started = false;
    for (const bench_transfer_t& transfer : transfers) {
        writing_started = writing_started || !transfer.is_read;
        if (!writing_started || !transfer.is_read) {
            continue;
        }
        ++total.reads;
        total.timed_out += transfer.result == sim::err_timed_out ? 1 : 0;
        if (transfer.result > 0) {
            upto_last_data = total;
        }
    }
    return upto_last_data;
}

// One request goes through first, so the counted batch meets a connection that already works. On
// any failure the zero counts tell measure_reads that the case was not measured.
read_count_t reads_of_case(bench_stack_t& stack, const reply_case_t& reply) {
    sim::device_model_t& device = stack.fresh_device();
    device.set_default_policy(sim::policy_t::positive().after(std::chrono::milliseconds(reply.delay_ms)));
    bench_connection_t connection;
    response_probe_t& probe = response_probe_t::instance();
    if (!connection.ok() || !send_requests(1) || !probe.wait_for(1, 5s)) {
        return {};
    }
    // wait_for counts every response since the last forget, so without this the first answer would
    // stand in for one of the batch.
    probe.forget();
    stack.clear_transfers();
    if (!send_requests(reply.requests) || !probe.wait_for(static_cast<size_t>(reply.requests), 60s)) {
        return {};
    }
    return count_reads(stack.transfers());
}

// Covers the CPU time of all threads of the process, so the engine's work is included.
double process_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

long voluntary_switches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

}  // namespace

void measure_reads(bench_stack_t& stack, results_t& results) {
    for (const reply_case_t& reply : reply_cases) {
        const read_count_t count = reads_of_case(stack, reply);
        // An answered batch has at least one read with data, so zero reads can only mean failure.
        const bool answered = count.reads > 0;
        results[case_key("timeouts_per_request", reply.delay_ms)] =
            answered ? static_cast<double>(count.timed_out) / reply.requests : not_measured;
        results[case_key("reads_per_request", reply.delay_ms)] =
            answered ? static_cast<double>(count.reads) / reply.requests : not_measured;
    }
}

// The whole process is measured: besides the engine's three threads only
// this one runs, and it sleeps throughout.
void measure_idle_cost(bench_stack_t& stack, results_t& results) {
    stack.fresh_device();
    bench_connection_t connection;
    if (!connection.ok()) {
        return;
    }
    sleep_for_ms(settle_ms);
    stack.clear_transfers();
    // The counters are read before the transfer record is fetched, so that copying and counting it
    // adds nothing to the idle cost.
    const double cpu_start = process_cpu_ms();
    const long switches_start = voluntary_switches();
    const bench_clock::time_point start = bench_clock::now();
    sleep_for_ms(idle_measure_ms);
    const double wall_ms = ms_between(start, bench_clock::now());
    const double cpu_ms = process_cpu_ms() - cpu_start;
    const double switches = static_cast<double>(voluntary_switches() - switches_start);
    const std::vector<bench_transfer_t> transfers = stack.transfers();
    const auto reads =
        static_cast<double>(std::count_if(transfers.begin(), transfers.end(),
                                          [](const bench_transfer_t& transfer) { return transfer.is_read; }));
    results["idle_cpu_percent"] = 100.0 * cpu_ms / wall_ms;
    // Scaled by the measured wall time, not the nominal one: 60 switches in 3000 ms give 20 per
    // second.
    results["idle_switches_per_s"] = switches * 1e3 / wall_ms;
    results["idle_reads_per_s"] = reads * 1e3 / wall_ms;
}

// The kernel keeps this as a high-water mark that never falls, so a reading includes whatever ran
// before it.
double peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss);
}
