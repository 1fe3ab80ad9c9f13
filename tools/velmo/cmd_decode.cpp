// velmo decode FILE.pcap: a capture printed as the -vv trace, frames cut out
// of each direction's byte stream as the library and the device cut them.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <span>

#include "capture.h"
#include "frame_trace.h"
#include "options.h"
#include "protocol/frame.h"

namespace velmo::tool {
namespace {

// The longest length field of a frame the library's receive buffer holds.
constexpr uint32_t longest_length = (1U << 20) - frame_head_size;

// One direction's bytes, cut into frames: a sync pair's length is trusted,
// the bytes in front of it are junk, and a frame waits for its last byte.
class stream_cutter_t {
public:
    template <class Frame>
    void push(std::span<const uint8_t> bytes, Frame&& frame) {
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        size_t at = 0;
        while (pending_.size() - at >= frame_head_size) {
            at = sync_at(at);
            if (pending_.size() - at < frame_head_size) {
                break;
            }
            const uint32_t length = frame_length_field(&pending_[at]);
            if (length > longest_length) {
                ++at;  // never receivable: search on behind its 0x1B
                continue;
            }
            const size_t total = size_t{length} + frame_head_size;
            if (pending_.size() - at < total) {
                break;
            }
            frame(&pending_[at], static_cast<uint32_t>(total));
            at += total;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    }

private:
    // The first sync pair from at on, a lone 0x1B at the end counting as one.
    size_t sync_at(size_t at) const {
        for (; at + 1 < pending_.size(); ++at) {
            if (pending_[at] == frame_sync_1 && pending_[at + 1] == frame_sync_2) {
                return at;
            }
        }
        return at < pending_.size() && pending_[at] == frame_sync_1 ? at : pending_.size();
    }

    bytes_t pending_;
};

int decode(const std::string& path) {
    const std::vector<captured_transfer_t> transfers = device_transfers(read_capture(path));
    frame_trace_t trace(stdout);
    stream_cutter_t sent;
    stream_cutter_t received;
    const int64_t start_us = transfers.empty() ? 0 : transfers.front().time_us;
    for (const captured_transfer_t& transfer : transfers) {
        const double ms = static_cast<double>(transfer.time_us - start_us) / 1000.0;
        if (!transfer.in) {
            sent.push(transfer.bytes,
                      [&](const uint8_t* frame, uint32_t total) { trace.sent_at(ms, frame, total); });
            continue;
        }
        received.push(transfer.bytes, [&](const uint8_t* frame, uint32_t total) {
            const frame_header_t header = decode_frame_header(frame, total);
            const bool positive = frame_verifies(header, frame, total) && (header.status & 1U) != 0;
            trace.judged_at(ms, header, frame, total, positive);
        });
    }
    return 0;
}

}  // namespace

void add_decode(CLI::App& app, options_t&, action_t& action) {
    auto file = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand(
        "decode", "Print a capture (velmo --capture, or usbmon's of the device) as the -vv trace");
    command->add_option("FILE", *file, "The capture, a pcap file of Linux usbmon records")->required();
    command->callback([&action, file] { action = [file] { return decode(*file); }; });
}

}  // namespace velmo::tool
