// What the parts share: the clock, the host callbacks of the one
// connection, and that connection itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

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
