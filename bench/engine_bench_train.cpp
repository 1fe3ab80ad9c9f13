// Image trains: how long other threads wait for the request queue while a
// full-queue train is being queued, and how fast a 1 MiB image reaches a
// device that answers at once.
#include <atomic>
#include <thread>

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

// Runs queue_train on a thread of its own and, from 1 ms after it began
// (by then the train has claimed its slots, so nothing here can crowd it
// out), repeats probe on this thread until it has returned. The longest
// probe, ms; NaN if the train was refused or no probe fell inside it.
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
    double longest = not_measured;
    while (!finished.load()) {
        const bench_clock::time_point start = bench_clock::now();
        probe();
        const double waited = ms_between(start, bench_clock::now());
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
        [&] { return queue_image(image.data(), static_cast<uint32_t>(image.size())); },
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
