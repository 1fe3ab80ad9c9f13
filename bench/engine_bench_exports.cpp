// SPDX-License-Identifier: MIT
// The figures seen from the host: request period, latency after idle and
// the time DestroyDevice takes, all through the shared library's exports.
#include <thread>

#include "engine_bench.h"

namespace {

using namespace std::chrono_literals;

constexpr int sleep_samples = 200;
constexpr int warm_up_requests = 20;
constexpr int period_requests = 1000;
constexpr int idle_seconds = 2;
constexpr int idle_samples = 5;
constexpr auto answer_patience = 30s;

}  // namespace

// The run's unit: what one 1 ms sleep really takes on this machine now.
double measure_sleep_ms() {
    std::vector<double> samples;
    for (int i = 0; i < sleep_samples; ++i) {
        const bench_clock::time_point start = bench_clock::now();
        sleep_for_ms(1);
        samples.push_back(ms_between(start, bench_clock::now()));
    }
    return median_of(samples);
}

// The period is taken between the first and the last answer, so the time
// until the transmit loop picks up the first request does not count.
void measure_period(bench_stack_t& stack, double sleep_ms, results_t& results) {
    stack.fresh_device();
    bench_connection_t connection;
    response_probe_t& probe = response_probe_t::instance();
    results["period_ms"] = not_measured;
    results["period_sleeps"] = not_measured;
    if (!connection.ok() || !send_requests(warm_up_requests) ||
        !probe.wait_for(warm_up_requests, answer_patience)) {
        return;
    }
    probe.forget();
    if (!send_requests(period_requests) || !probe.wait_for(period_requests, answer_patience)) {
        return;
    }
    const std::vector<bench_clock::time_point> times = probe.times();
    const double period = ms_between(times.front(), times.back()) / (period_requests - 1);
    results["period_ms"] = period;
    results["period_sleeps"] = period / sleep_ms;
}

void measure_idle_latency(bench_stack_t& stack, double sleep_ms, results_t& results) {
    stack.fresh_device();
    bench_connection_t connection;
    response_probe_t& probe = response_probe_t::instance();
    std::vector<double> samples;
    for (int i = 0; connection.ok() && i < idle_samples; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
        const bench_clock::time_point sent = bench_clock::now();
        if (!send_requests(1) || !probe.wait_for(samples.size() + 1, answer_patience)) {
            break;
        }
        samples.push_back(ms_between(sent, probe.times().back()));
    }
    const bool complete = samples.size() == idle_samples;
    results["idle_latency_ms"] = complete ? median_of(samples) : not_measured;
    results["idle_latency_max_ms"] = complete ? max_of(samples) : not_measured;
    results["idle_latency_sleeps"] = complete ? median_of(samples) / sleep_ms : not_measured;
}

namespace {

// A request in flight that the device will never answer, ended delay_ms
// after the device took it.
double destroy_silent_ms(bench_stack_t& stack, int delay_ms) {
    sim::device_model_t& device = stack.fresh_device();
    device.set_default_policy(sim::policy_t::silence());
    bench_connection_t connection;
    if (!connection.ok() || !send_requests(1) || !device.wait_for_frames(1, 2s)) {
        return not_measured;
    }
    sleep_for_ms(delay_ms);
    return connection.destroy_ms();
}

}  // namespace

void measure_destroy(bench_stack_t& stack, results_t& results) {
    for (const int delay_ms : destroy_delays_ms) {
        results[case_key("destroy_silent", delay_ms)] = destroy_silent_ms(stack, delay_ms);
    }
    stack.fresh_device();
    bench_connection_t idle;
    sleep_for_ms(100);
    results["destroy_idle_ms"] = idle.ok() ? idle.destroy_ms() : not_measured;
}
