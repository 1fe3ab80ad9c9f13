// SPDX-License-Identifier: MIT
// What answers after the 500 ms timer cost: N commands to a device that
// answers every copy in order, in time (480 ms after each copy), about when
// the timer fires (540 ms) and late (600 ms: each request goes out twice and
// both copies are answered). Prints the time per request of each, its ratio
// to the first, the copies sent and the completions that carried another
// request's answer. The
// engine runs with its real 20 ms tick against the libusb 0.1 stand-in.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "api/process.h"
#include "protocol/handler.h"
#include "protocol/request_queue.h"
#include "sim/libusb01/control.h"
#include "usb/device.h"

using namespace velmo;

namespace {

using clock_type = std::chrono::steady_clock;
using bytes_t = std::vector<uint8_t>;

constexpr int commands = 8;

struct completions_t {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;    // guarded by mutex
    int foreign = 0;  // completions whose answer names another request
};

completions_t completions;

void VELMO_CALL on_response(uint16_t, uint8_t, const uint8_t* frame, uint32_t size) {
    {
        std::lock_guard<std::mutex> lock(completions.mutex);
        // Requests complete in queue order; the answer's data byte names the
        // request it answers (its command's low byte, its place in the queue).
        const bool own = size > 9 && frame[9] == static_cast<uint8_t>(completions.count);
        ++completions.count;
        completions.foreign += own ? 0 : 1;
    }
    completions.changed.notify_all();
}

void VELMO_CALL on_error(int32_t, int32_t) {}

struct run_t {
    double seconds_per_request = 0;
    int foreign = 0;
    size_t frames = 0;
};

run_t run(std::chrono::milliseconds delay) {
    sim::reset();
    request_queue().clear();
    {
        std::lock_guard<std::mutex> lock(completions.mutex);
        completions.count = 0;
        completions.foreign = 0;
    }
    sim::model().set_default_policy(sim::policy_t::reply([](const sim::received_frame_t& request) {
                                        const bytes_t data{static_cast<uint8_t>(request.command & 0xFF)};
                                        return std::vector<bytes_t>{
                                            sim::make_response(request.command, 1, data)};
                                    }).after(delay));
    device_ptr_t device = make_velmo_device();
    if (device == nullptr || device->open() != 0) {
        std::fprintf(stderr, "no device\n");
        return {};
    }
    run_t result;
    {
        protocol_handler_t engine(*device, engine_parts_t{.queue = request_queue(), .clock = engine_clock()},
                                  on_response, on_error);
        if (!engine.start()) {
            std::fprintf(stderr, "engine did not start\n");
            return {};
        }
        const clock_type::time_point start = clock_type::now();
        for (int k = 0; k < commands; ++k) {
            request_record_t record;
            make_request(record, static_cast<uint16_t>(0x0D00 + k), nullptr, 0);
            request_queue().push(record);
        }
        std::unique_lock<std::mutex> lock(completions.mutex);
        completions.changed.wait(lock, [] { return completions.count >= commands; });
        result.seconds_per_request =
            std::chrono::duration<double>(clock_type::now() - start).count() / commands;
        result.foreign = completions.foreign;
        lock.unlock();
        result.frames = sim::model().frame_count();
        engine.stop();
    }
    return result;
}

}  // namespace

int main() {
    struct row_t {
        const char* name;
        int delay_ms;
    };
    // 540 ms is about where the timer fires (500 to 520 ms after arming, a
    // little later as its 20 ms sleeps overrun): some requests go out twice.
    const row_t rows[] = {
        {"in time (480 ms)", 480}, {"about the timer (540 ms)", 540}, {"late (600 ms)", 600}};
    std::printf("%d commands, device answering every copy in order\n", commands);
    std::printf("%-26s %10s %8s %9s %22s\n", "", "s/request", "copies", "/in time", "foreign completions");
    double in_time = 0;
    for (const row_t& row : rows) {
        const run_t result = run(std::chrono::milliseconds(row.delay_ms));
        if (in_time == 0) {
            in_time = result.seconds_per_request;
        }
        std::printf("%-26s %10.3f %8zu %9.2f %22d\n", row.name, result.seconds_per_request, result.frames,
                    in_time > 0 ? result.seconds_per_request / in_time : 0.0, result.foreign);
    }
    return 0;
}
