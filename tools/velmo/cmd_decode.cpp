// SPDX-License-Identifier: MIT
// velmo decode FILE.pcap: a capture printed as the -vv trace, frames cut out
// of each direction's byte stream as the library and the device cut them.
#include <algorithm>
#include <cstdio>
#include <span>

#include "capture.h"
#include "commands.h"
#include "frame_trace.h"
#include "protocol/frame.h"
#include "protocol/parser.h"

namespace velmo::tool {
namespace {

// The longest length field of a frame the library's receive buffer holds.
constexpr uint32_t longest_length = (1U << 20) - frame_head_size;

// One direction's bytes, cut into frames: a sync pair's length is trusted
// (unless its frame fails its checksum and holds another sync pair), the
// bytes in front of it are junk, and a frame waits for its last byte.
class stream_cutter_t {
public:
    template <class Frame>
    void push(std::span<const uint8_t> bytes, Frame&& frame) {
        received_ += bytes.size();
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
            if (frame_swallowed_another(&pending_[at], static_cast<uint32_t>(total))) {
                ++at;  // a false sync pair: search on inside what it took in
                continue;
            }
            ++frames_;
            frame(&pending_[at], static_cast<uint32_t>(total));
            at += total;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    }

    // As the library does when the awaited transmission's timer expires: an
    // incomplete frame that began before the stream had brought `before`
    // bytes is dropped, and the search goes on behind its sync pair.
    template <class Frame>
    void drop_stale(uint64_t before, Frame&& frame) {
        while (pending_.size() >= frame_head_size && pending_[0] == frame_sync_1 &&
               pending_[1] == frame_sync_2 && received_ - pending_.size() < before) {
            pending_.erase(pending_.begin());
            push({}, frame);
        }
    }

    uint64_t received() const { return received_; }
    uint64_t frames() const { return frames_; }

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
    uint64_t received_ = 0;  // bytes pushed in all
    uint64_t frames_ = 0;    // frames cut in all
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
    const std::vector<captured_transfer_t> transfers = device_transfers(read_capture(path));
    decoder_t decoder;
    const int64_t start_us = transfers.empty() ? 0 : transfers.front().time_us;
    for (const captured_transfer_t& transfer : transfers) {
        const double ms = static_cast<double>(transfer.time_us - start_us) / 1000.0;
        transfer.in ? decoder.in(ms, transfer.bytes) : decoder.out(ms, transfer.bytes);
    }
    return 0;
}

}  // namespace velmo::tool
