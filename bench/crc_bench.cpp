// SPDX-License-Identifier: MIT
// Throughput of the checksum and of frame encoding on 1024-byte payloads
// (the block size of image and firmware trains), set against the 1.2 MB/s
// that full-speed USB bulk transfers can carry at most: the host side must
// stay far ahead of the wire.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "protocol/frame.h"

using namespace velmo;

namespace {

constexpr uint32_t payload_size = 1024;
constexpr double usb_full_speed_bytes_per_s = 1.2e6;

std::vector<uint8_t> sample_payload() {
    std::vector<uint8_t> bytes(payload_size);
    for (uint32_t i = 0; i < payload_size; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 167 + 13);
    }
    return bytes;
}

void crc16_of_block(benchmark::State& state) {
    const std::vector<uint8_t> bytes = sample_payload();
    for (auto _ : state) {
        benchmark::DoNotOptimize(frame_crc16(bytes.data(), payload_size));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * payload_size);
}

// Counted in frame bytes, the bytes that go on the wire.
void encode_block_frame(benchmark::State& state) {
    const std::vector<uint8_t> payload = sample_payload();
    std::vector<uint8_t> out(payload_size + frame_overhead);
    for (auto _ : state) {
        benchmark::DoNotOptimize(encode_frame(0x00D2, payload.data(), payload_size, out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (payload_size + frame_overhead));
}

BENCHMARK(crc16_of_block);
BENCHMARK(encode_block_frame);

// Keeps each benchmark's rate to set it against the USB limit afterwards.
class rate_reporter_t final : public benchmark::ConsoleReporter {
public:
    // Plain text: the figures end up in logs more often than on a terminal.
    rate_reporter_t() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto rate = run.counters.find("bytes_per_second");
            if (run.run_type == Run::RT_Iteration && rate != run.counters.end()) {
                rates.emplace_back(run.benchmark_name(), rate->second.value);
            }
        }
    }

    std::vector<std::pair<std::string, double>> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    rate_reporter_t reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\n%-24s %12s %16s\n", "", "MB/s (1e6 B)", "x 1.2 MB/s USB");
    for (const auto& [name, bytes_per_s] : reporter.rates) {
        std::printf("%-24s %12.1f %16.0f\n", name.c_str(), bytes_per_s / 1e6,
                    bytes_per_s / usb_full_speed_bytes_per_s);
    }
    return 0;
}
