/*
 * Times the library's answers and owns the connection they come over. A bench_connection_t empties
 * the probe and hands its static callbacks to CreateDevice; send_requests then queues work, and
 * each response adds a time stamp that wait_for and times read under the same mutex. Because the
 * probe is shared by the process, a part calls forget before a batch whose answers it wants to
 * count from zero.
 */
#include "engine_bench_probe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "velmo_usb.h"

double ms_between(bench_clock::time_point from, bench_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Taken by value because sorting reorders it. With an even count the upper middle sample is
// returned, e.g. the third of four.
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

// The clock is read before the lock is taken, so waiting for the mutex does not shift the time
// stamp.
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

// count is the total since the last forget, not the number still to come, so responses that
// arrived before the call count too.
bool response_probe_t::wait_for(size_t count, std::chrono::milliseconds within) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, within, [&] { return times_.size() >= count; });
}

std::vector<bench_clock::time_point> response_probe_t::times() {
    std::lock_guard<std::mutex> guard(mutex_);
    return times_;
}

// Stops at the first refusal; requests queued before it stay queued.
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
    // Keeps the destructor from calling DestroyDevice a second time.
    open_ = false;
    return ms_between(start, bench_clock::now());
}
