// SPDX-License-Identifier: MIT
// Image trains: how long other threads wait for the request queue while a
// full-queue train is being queued, and how fast a 1 MiB image reaches a
// device that answers at once.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "api/process.h"
#include "engine_bench.h"
#include "protocol/request_queue.h"
#include "transfer/transfer.h"
#include "velmo_usb.h"

using namespace velmo;

namespace {

using namespace std::chrono_literals;

// The longest train an empty queue takes whole.
constexpr uint32_t full_train_blocks = request_queue_t::max_queued;
constexpr uint32_t throughput_bytes = 1048576;
// The full-speed bulk limit the throughput is set against, bytes per second.
constexpr double bulk_limit_bytes_per_s = 1.216e6;

std::vector<uint8_t> image_of(uint32_t size) {
    std::vector<uint8_t> image(size);
    for (uint32_t i = 0; i < size; ++i) {
        image[i] = static_cast<uint8_t>(i * 131 + (i >> 10));
    }
    return image;
}

// The calling thread's time on a CPU and runnable without one, ns, from the
// scheduler's statistics; zeros where the kernel keeps none.
struct sched_times_t {
    double on_cpu_ns = 0;
    double runnable_ns = 0;
};

class thread_sched_t {
public:
    thread_sched_t() : fd_(open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
    ~thread_sched_t() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    thread_sched_t(const thread_sched_t&) = delete;
    thread_sched_t& operator=(const thread_sched_t&) = delete;

    sched_times_t now() const {
        char text[128] = {};
        sched_times_t times;
        if (fd_ >= 0 && pread(fd_, text, sizeof text - 1, 0) > 0) {
            std::sscanf(text, "%lf %lf", &times.on_cpu_ns, &times.runnable_ns);
        }
        return times;
    }

private:
    const int fd_;
};

// Runs queue_train on a thread of its own and, from 1 ms after it began
// (by then the train has claimed its slots, so nothing here can crowd it
// out), repeats probe on this thread until it has returned. A probe's wait
// is the time it spent blocked: its wall time less what it ran and what it
// stood runnable, so that being preempted on a loaded machine does not
// count. The longest wait, ms; NaN if the train was refused or no probe
// fell inside it.
template <class QueueTrain, class Probe>
double longest_wait_during_train(QueueTrain&& queue_train, Probe&& probe) {
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    int32_t result = -1;
    std::thread train([&] {
        started.store(true);
        result = queue_train();
        finished.store(true);
    });
    while (!started.load()) {
        std::this_thread::yield();
    }
    sleep_for_ms(1);
    const thread_sched_t sched;
    double longest = not_measured;
    while (!finished.load()) {
        const sched_times_t before = sched.now();
        const bench_clock::time_point start = bench_clock::now();
        probe();
        const double wall_ms = ms_between(start, bench_clock::now());
        const sched_times_t after = sched.now();
        const double waited =
            wall_ms - (after.on_cpu_ns - before.on_cpu_ns + after.runnable_ns - before.runnable_ns) / 1e6;
        longest = std::isnan(longest) || waited > longest ? waited : longest;
    }
    train.join();
    return result == 0 ? longest : not_measured;
}

}  // namespace

// SendCommand through the exports while SetImageFull queues a full train on
// the same connection; the queue is full meanwhile, so the commands are
// refused, and only how long they wait counts.
void measure_train_waits(bench_stack_t& stack, results_t& results) {
    const std::vector<uint8_t> image = image_of(full_train_blocks * block_size);
    stack.fresh_device();
    {
        bench_connection_t connection;
        static const uint8_t payload[] = {0x01, 0x02, 0x03, 0x04};
        results["train_send_wait_ms"] =
            connection.ok()
                ? longest_wait_during_train(
                      [&] { return SetImageFull(image.data(), static_cast<uint32_t>(image.size())); },
                      [] { SendCommand(0x0042, payload, sizeof payload); })
                : not_measured;
    }
    // Dispatch takes the queue's mutex once per queue operation; the
    // library hides its queue, so this is the static core's, with no
    // connection.
    request_queue().clear();
    results["train_dispatch_wait_ms"] = longest_wait_during_train(
        [&] { return queue_image(image.data(), static_cast<uint32_t>(image.size()), request_queue()); },
        [] { request_queue().peek(); });
    request_queue().clear();
}

// From SetImageFull to the response to its last block.
void measure_image_throughput(bench_stack_t& stack, results_t& results) {
    const std::vector<uint8_t> image = image_of(throughput_bytes);
    const size_t blocks = throughput_bytes / block_size;
    stack.fresh_device();
    bench_connection_t connection;
    response_probe_t& probe = response_probe_t::instance();
    results["image_kb_per_s"] = not_measured;
    results["image_bulk_ratio"] = not_measured;
    const bench_clock::time_point start = bench_clock::now();
    if (!connection.ok() || SetImageFull(image.data(), throughput_bytes) != 0 ||
        !probe.wait_for(blocks, 60s)) {
        return;
    }
    const double seconds = ms_between(start, probe.times().back()) / 1e3;
    results["image_kb_per_s"] = throughput_bytes / seconds / 1e3;
    results["image_bulk_ratio"] = throughput_bytes / seconds / bulk_limit_bytes_per_s;
}
