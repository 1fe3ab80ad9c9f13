// SPDX-License-Identifier: MIT
// How long one image train takes to queue: queue_image claims the slots
// under the request queue's mutex, encodes every block into them outside
// it and publishes them under it again, so the call costs the encoding
// while the mutex is held only twice, briefly (engine_bench measures what
// other threads wait meanwhile). Set against one single-record push and one
// block encoded outside the queue, measured in the same run.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "api/process.h"
#include "protocol/request_queue.h"
#include "transfer/transfer.h"

using namespace velmo;

namespace {

using clock_type = std::chrono::steady_clock;

template <class Work>
double seconds_of(Work&& work) {
    const clock_type::time_point start = clock_type::now();
    work();
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

constexpr uint32_t blocks = request_queue_t::max_queued;
constexpr int rounds = 15;

double train_seconds(const std::vector<uint8_t>& image) {
    std::vector<double> samples;
    for (int round = 0; round < rounds; ++round) {
        request_queue().clear();
        samples.push_back(seconds_of([&] {
            if (queue_image(image.data(), static_cast<uint32_t>(image.size()), request_queue()) != 0) {
                std::fprintf(stderr, "train refused\n");
            }
        }));
    }
    request_queue().clear();
    return median(samples);
}

// Per record, over a run that fills the queue once.
double push_seconds(const request_record_t& record) {
    std::vector<double> samples;
    for (int round = 0; round < rounds; ++round) {
        request_queue().clear();
        samples.push_back(seconds_of([&] {
                              for (uint32_t i = 0; i < blocks; ++i) {
                                  request_queue().push(record);
                              }
                          }) /
                          blocks);
    }
    request_queue().clear();
    return median(samples);
}

double encode_seconds(const std::vector<uint8_t>& image, request_record_t& record) {
    std::vector<double> samples;
    for (int round = 0; round < rounds; ++round) {
        samples.push_back(seconds_of([&] {
                              for (uint32_t i = 0; i < blocks; ++i) {
                                  make_request(record, IMAGE_BLOCK_MIDDLE, image.data() + i * block_size,
                                               block_size);
                              }
                          }) /
                          blocks);
    }
    return median(samples);
}

}  // namespace

int main() {
    std::vector<uint8_t> image(size_t{blocks} * block_size);
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<uint8_t>(i * 131 + (i >> 10));
    }
    request_record_t record;
    const double encode = encode_seconds(image, record);
    const double push = push_seconds(record);
    const double train = train_seconds(image);
    std::printf("queue_image of %u blocks: %.3f ms\n", blocks, train * 1e3);
    std::printf("  per block:                      %8.0f ns\n", train / blocks * 1e9);
    std::printf("one push of one record (claim, copy, publish): %8.0f ns  -> train takes %.0fx one push\n",
                push * 1e9, train / push);
    std::printf("one 1024-byte block encoded, no lock: %8.0f ns  -> %.2f of the per-block cost\n",
                encode * 1e9, encode / (train / blocks));
    return 0;
}
