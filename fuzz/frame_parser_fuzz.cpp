// SPDX-License-Identifier: MIT
// The received byte stream, as a device may send it, through the receive
// buffer in reads of every size: the parser cuts frames, compaction moves the
// rest to the front, and the next read lands behind it, as in the receive
// loop; now and then stale incomplete frames are given up at a stream
// offset, as an expiry or the end of a hold does. Input: one byte choosing
// the buffer's capacity, the stream, one byte per pass and their count. A
// pass byte below 0xC0 is a read of that many bytes; one from 0xC0 on gives
// up what began before a mark at (its low six bits) / 63 of the stream
// received so far.
//
// Checked: every dispatched frame lies within the bytes received so far, is
// the stream's own bytes at its place, starts with a sync pair and has the
// declared size and header; the frames and their order are those of a cut
// of the stream without a buffer that is given the same reads and marks, and
// without marks do not depend on the split (a cut of the whole stream at
// once says which they are); no byte past the valid ones is read (the rest
// of the buffer is poisoned); and every pass leaves either fewer than 8
// bytes or one incomplete frame that fits, so the buffer always has room and
// the loop never stalls.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "frame_oracle.h"
#include "protocol/parser.h"

namespace {

using velmo::frame_head_size;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "frame parser: %s\n", what);
    std::abort();
}

void check(bool ok, const char* what) {
    if (!ok) {
        fail(what);
    }
}

// Small ones make frames that never fit common; the largest is the engine's.
constexpr std::array<uint32_t, 6> capacities = {10, 16, 64, 300, 4096, 1048576};

// One buffer of exactly each capacity, so that the address sanitizer sees a
// step past it.
uint8_t* buffer_of(size_t index) {
    static std::array<std::unique_ptr<uint8_t[]>, capacities.size()> buffers;
    if (!buffers[index]) {
        buffers[index].reset(new uint8_t[capacities[index]]);
    }
    return buffers[index].get();
}

uint16_t le16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

class receiver_t final : public velmo::iframe_sink_t {
public:
    // The whole buffer starts poisoned; only received bytes not yet
    // consumed are readable at any time.
    receiver_t(uint8_t* buffer, uint32_t capacity, std::span<const uint8_t> stream)
        : buffer_(buffer),
          capacity_(capacity),
          parser_(buffer, capacity),
          stream_(stream),
          oracle_(stream, capacity) {
        ASAN_POISON_MEMORY_REGION(buffer_, capacity_);
    }

    // One pass of the receive loop over a read of up to size bytes.
    void read(size_t size) {
        const size_t n = std::min({size, size_t{parser_.room_size()}, stream_.size() - received_});
        if (n == 0) {
            return;
        }
        ASAN_UNPOISON_MEMORY_REGION(parser_.room(), n);
        std::memcpy(parser_.room(), stream_.data() + received_, n);
        received_ += n;
        const uint32_t before = parser_.kept_size() + static_cast<uint32_t>(n);
        parser_.received(static_cast<uint32_t>(n), *this);
        oracle_.arrive(received_);
        settle(before);
    }

    // Incomplete frames that began before (sixty_thirds / 63) of the stream
    // received so far are stale.
    void drop(unsigned sixty_thirds) {
        const size_t mark = received_ * sixty_thirds / 63;
        const uint32_t before = parser_.kept_size();
        parser_.drop_incomplete_before(mark, *this);
        oracle_.drop_before(mark);
        dropped_ = true;
        settle(before);
    }

    bool done() const { return received_ == stream_.size(); }
    bool dropped() const { return dropped_; }
    const std::vector<frame_oracle::cut_t>& frames() const { return frames_; }
    const frame_oracle::cutting_t& oracle() const { return oracle_.cutting(); }
    size_t rest() const { return received_ - parser_.kept_size(); }
    uint32_t left() const { return parser_.kept_size(); }

    void on_frame(const velmo::frame_header_t& header, const uint8_t* frame, uint32_t total,
                  uint64_t offset) override {
        const uint8_t* const valid_end = buffer_ + parser_.kept_size();
        check(frame >= buffer_ && frame < valid_end, "frame starts outside the received bytes");
        check(total >= frame_head_size && total <= static_cast<uint32_t>(valid_end - frame),
              "frame ends outside the received bytes");
        check(offset == received_ - parser_.kept_size() + static_cast<size_t>(frame - buffer_),
              "offset is not where the frame lies in the stream");
        check(frames_.empty() || offset >= frames_.back().offset + frames_.back().total,
              "frames overlap or come out of order");
        check(std::memcmp(frame, stream_.data() + offset, total) == 0, "frame is not the stream's bytes");
        check(frame[0] == 0x1B && frame[1] == 0xFD, "frame without its sync pair");
        check(header.length == velmo::read_le32(frame + 2) && total == header.length + frame_head_size,
              "size is not the declared one");
        check(header.command == le16(frame + 6), "command word");
        check(header.status == (total > frame_head_size ? frame[frame_head_size] : 0), "status");
        check(header.checksum == le16(frame + total - 2), "checksum field");
        check(header.data >= frame && header.data <= frame + total, "data outside the frame");
        frames_.push_back({static_cast<size_t>(offset), total});
    }

private:
    // After a pass that held before bytes: what is kept is the stream's, at
    // the buffer's start, and the rest of the buffer is poisoned again.
    void settle(uint32_t before) {
        check(parser_.kept_size() <= before, "kept more than was there");
        ASAN_POISON_MEMORY_REGION(buffer_ + parser_.kept_size(), before - parser_.kept_size());
        check(parser_.stream_end() == received_, "the parser lost or made up bytes");
        check(std::memcmp(parser_.kept(), stream_.data() + rest(), parser_.kept_size()) == 0,
              "compaction moved bytes wrongly");
        check(frames_ == oracle_.cutting().frames, "frames differ from the cut without a buffer");
        check(rest() == oracle_.cutting().rest, "what waits differs from the cut without a buffer");
        check_rest();
    }

    // Fewer than 8 bytes wait to be searched; 8 or more are one frame that
    // waits for its last byte and fits the buffer.
    void check_rest() const {
        const uint32_t length = parser_.kept_size();
        check(length < capacity_, "no room for the next read");
        if (length < frame_head_size) {
            return;
        }
        const uint8_t* kept = parser_.kept();
        check(kept[0] == 0x1B && kept[1] == 0xFD, "8 or more bytes kept without a sync pair first");
        const uint64_t total = uint64_t{velmo::read_le32(kept + 2)} + frame_head_size;
        check(total > length && total <= capacity_, "kept a frame that is complete or can never be");
    }

    uint8_t* const buffer_;
    const uint32_t capacity_;
    velmo::frame_parser_t parser_;
    std::span<const uint8_t> stream_;
    frame_oracle::cutter_t oracle_;
    size_t received_ = 0;
    bool dropped_ = false;
    std::vector<frame_oracle::cut_t> frames_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const size_t which = data[0] % capacities.size();
    // The last byte counts the pass bytes in front of it; a read of 0 brings
    // nothing. Reads beyond them take what is left.
    std::span<const uint8_t> input(data + 1, size - 1);
    std::vector<size_t> reads;
    if (!input.empty()) {
        const size_t count = std::min<size_t>(input.back(), input.size() - 1);
        const std::span<const uint8_t> sizes = input.subspan(input.size() - 1 - count, count);
        reads.assign(sizes.begin(), sizes.end());
        input = input.first(input.size() - 1 - count);
    }
    const std::span<const uint8_t> stream = input;
    receiver_t receiver(buffer_of(which), capacities[which], stream);
    for (size_t i = 0; !receiver.done(); ++i) {
        if (i < reads.size() && reads[i] >= 0xC0) {
            receiver.drop(reads[i] & 0x3FU);
        } else {
            receiver.read(i < reads.size() ? reads[i] : SIZE_MAX);
        }
    }
    if (receiver.dropped()) {
        return 0;
    }
    const frame_oracle::cutting_t whole = frame_oracle::cut(stream, capacities[which]);
    check(receiver.frames() == whole.frames, "frames depend on how the stream was split");
    // Fewer than 8 bytes left may be junk a longer read would have dropped.
    if (stream.size() - whole.rest >= frame_head_size) {
        check(receiver.rest() == whole.rest && receiver.left() == stream.size() - whole.rest,
              "what waits depends on how the stream was split");
    }
    return 0;
}
