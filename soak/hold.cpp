// SPDX-License-Identifier: MIT
// What a genuinely corrupted answer costs the host: the first copy of a
// request is answered with a wrong checksum, the retransmission promptly
// and whole, and the next request queued behind it waits. Measures, over
// several rounds, the time from the completion of the request to the first
// copy of the next reaching the device, against rounds in which the first
// copy is answered whole. Prints median and worst of each; asserts nothing.
//   velmo_soak_hold [rounds]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/libusb01/control.h"
#include "velmo_usb.h"

namespace {

using steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint16_t first_command = 0x0A01;
constexpr uint16_t next_command = 0x0B01;

struct round_t {
    bool corrupt = false;
    int first_copies = 0;
    std::optional<steady::time_point> completed;  // the first request's
    std::optional<steady::time_point> next_arrived;
    bool next_completed = false;
};

std::mutex mutex;
std::condition_variable changed;
round_t current;  // guarded by mutex

std::vector<sim::timed_chunk_t> answer(const sim::received_frame_t& request) {
    std::lock_guard lock(mutex);
    const bool corrupt = request.command == first_command && current.first_copies++ == 0 && current.corrupt;
    if (request.command == next_command && !current.next_arrived) {
        current.next_arrived = steady::now();
    }
    const sim::policy_t policy = corrupt ? sim::policy_t::bad_checksum() : sim::policy_t::positive();
    return {{policy.answer(request).front(), 0ms}};
}

void VELMO_CALL on_response(uint16_t command, uint8_t, const uint8_t*, uint32_t) {
    {
        std::lock_guard lock(mutex);
        if (command == first_command && !current.completed) {
            current.completed = steady::now();
        } else if (command == next_command) {
            current.next_completed = true;
        }
    }
    changed.notify_all();
}

// The wait of the next request, in milliseconds; none when the round went
// wrong (no answer within 10 s).
std::optional<double> run_round(bool corrupt) {
    {
        std::lock_guard lock(mutex);
        current = {};
        current.corrupt = corrupt;
    }
    if (SendCommand(first_command, nullptr, 0) != 0 || SendCommand(next_command, nullptr, 0) != 0) {
        return std::nullopt;
    }
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, 10s, [] { return current.next_completed; }) || !current.completed ||
        !current.next_arrived) {
        return std::nullopt;
    }
    return std::chrono::duration<double, std::milli>(*current.next_arrived - *current.completed).count();
}

void print(const char* what, std::vector<double> waits) {
    std::sort(waits.begin(), waits.end());
    std::printf("%s: %zu rounds, next request left after median %.1f ms, worst %.1f ms\n", what, waits.size(),
                waits[waits.size() / 2], waits.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    sim::reset();
    sim::model().set_default_policy(sim::policy_t::timed_reply(answer));
    if (CreateDevice(on_response, nullptr) != 0) {
        std::printf("CreateDevice failed\n");
        return 2;
    }
    std::vector<double> whole;
    std::vector<double> corrupted;
    int failed = 0;
    for (int i = 0; i < rounds; ++i) {
        for (const bool corrupt : {false, true}) {
            const std::optional<double> wait = run_round(corrupt);
            if (wait) {
                (corrupt ? corrupted : whole).push_back(*wait);
            } else {
                ++failed;
            }
        }
    }
    DestroyDevice();
    if (!whole.empty()) {
        print("first copy answered whole", whole);
    }
    if (!corrupted.empty()) {
        print("first copy answered with a wrong checksum", corrupted);
    }
    std::printf("rounds that went wrong: %d\n", failed);
    return failed == 0 ? 0 : 1;
}
