// SPDX-License-Identifier: MIT
// velmo decode FILE.pcap: a capture printed as the -vv trace, frames cut out
// of each direction's byte stream as the library and the device cut them.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <span>
#include <vector>

#include "capture.h"
#include "commands.h"
#include "exit_codes.h"
#include "frame_trace.h"
#include "protocol/frame.h"
#include "protocol/parser.h"

namespace velmo::tool {
namespace {

// As large as the library's receive buffer, which bounds the frames it
// can take in.
constexpr uint32_t stream_capacity = 1U << 20;

using on_frame_t = std::function<void(const uint8_t* frame, uint32_t total)>;

// One direction's bytes, cut into frames by the library's own parser, as
// its receive loop and the device cut them.
class stream_cutter_t final : public iframe_sink_t {
public:
    void push(std::span<const uint8_t> bytes, const on_frame_t& frame) {
        frame_ = &frame;
        while (!bytes.empty()) {
            const auto count = static_cast<uint32_t>(std::min<size_t>(bytes.size(), parser_.room_size()));
            std::copy_n(bytes.begin(), count, parser_.room());
            parser_.received(count, *this);
            bytes = bytes.subspan(count);
        }
    }

    // As the library does when the awaited transmission's timer expires: an
    // incomplete frame that began before the stream had brought `before`
    // bytes is dropped, and the search goes on behind its sync pair.
    void drop_stale(uint64_t before, const on_frame_t& frame) {
        frame_ = &frame;
        parser_.drop_incomplete_before(before, *this);
    }

    uint64_t received() const { return parser_.stream_end(); }
    uint64_t frames() const { return frames_; }

private:
    void on_frame(const frame_header_t&, const uint8_t* frame, uint32_t total, uint64_t) override {
        ++frames_;
        (*frame_)(frame, total);
    }

    std::vector<uint8_t> storage_ = std::vector<uint8_t>(stream_capacity);
    frame_parser_t parser_{storage_.data(), stream_capacity};
    const on_frame_t* frame_ = nullptr;  // during push and drop_stale
    uint64_t frames_ = 0;                // frames cut in all
};

// Both directions as the engine meets them: a frame sent again with nothing
// received since its last copy went out was sent at its timer's expiry.
class decoder_t {
public:
    void out(double ms, std::span<const uint8_t> bytes) {
        sent_.push(bytes, [&](const uint8_t* frame, uint32_t total) {
            const bool expired = received_.frames() == frames_at_last_copy_ && last_copy_.size() == total &&
                                 std::equal(last_copy_.begin(), last_copy_.end(), frame);
            trace_.sent_at(ms, frame, total);
            if (expired) {
                received_.drop_stale(received_at_last_copy_,
                                     [&](const uint8_t* answer, uint32_t size) { judge(ms, answer, size); });
            }
            last_copy_.assign(frame, frame + total);
            received_at_last_copy_ = received_.received();
            frames_at_last_copy_ = received_.frames();
        });
    }

    void in(double ms, std::span<const uint8_t> bytes) {
        received_.push(bytes, [&](const uint8_t* frame, uint32_t total) { judge(ms, frame, total); });
    }

private:
    void judge(double ms, const uint8_t* frame, uint32_t total) {
        const frame_header_t header = decode_frame_header(frame, total);
        const bool positive = frame_verifies(header, frame, total) && (header.status & 1U) != 0;
        trace_.judged_at(ms, header, frame, total, positive);
    }

    frame_trace_t trace_{stdout};
    stream_cutter_t sent_;
    stream_cutter_t received_;
    bytes_t last_copy_;
    uint64_t received_at_last_copy_ = 0;
    uint64_t frames_at_last_copy_ = 0;
};

}  // namespace

int run_decode(const std::string& path) {
    const capture_contents_t capture = read_capture(path);
    const std::vector<captured_transfer_t> transfers = device_transfers(capture.records);
    decoder_t decoder;
    const int64_t start_us = transfers.empty() ? 0 : transfers.front().time_us;
    for (const captured_transfer_t& transfer : transfers) {
        const double ms = static_cast<double>(transfer.time_us - start_us) / 1000.0;
        transfer.in ? decoder.in(ms, transfer.bytes) : decoder.out(ms, transfer.bytes);
    }
    if (!capture.cut.empty()) {
        std::fflush(stdout);
        throw failure_t{exit_bad_input, path + ": " + capture.cut + "; the " +
                                            std::to_string(capture.records.size()) +
                                            " whole records before it are decoded above"};
    }
    return 0;
}

}  // namespace velmo::tool
