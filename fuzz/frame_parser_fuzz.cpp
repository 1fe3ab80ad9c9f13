// The received byte stream, as a device may send it, through the receive
// buffer in reads of every size: the parser cuts frames, compaction moves the
// rest to the front, and the next read lands behind it, as in the receive
// loop. Input: one byte choosing the buffer's capacity, the stream, the
// sizes of the reads (one byte each) and their count.
//
// Checked: every dispatched frame lies within the bytes received so far, is
// the stream's own bytes at its place, starts with a sync pair and has the
// declared size and header; the frames and their order do not depend on the
// split (a cut of the whole stream at once says which they are); no byte
// past the valid ones is read (the rest of the buffer is poisoned); and
// every pass leaves either fewer than 8 bytes or one incomplete frame that
// fits, so the buffer always has room and the loop never stalls.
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

class receiver_t {
public:
    // The whole buffer starts poisoned; only received bytes not yet
    // consumed are readable at any time.
    receiver_t(uint8_t* buffer, uint32_t capacity, std::span<const uint8_t> stream)
        : rx_{buffer, capacity}, stream_(stream) {
        ASAN_POISON_MEMORY_REGION(rx_.buffer, rx_.capacity);
    }

    // One pass of the receive loop over a read of up to size bytes.
    void pass(size_t size) {
        const size_t room = rx_.capacity - rx_.length;
        const size_t n = std::min({size, room, stream_.size() - received_});
        if (n == 0) {
            return;
        }
        ASAN_UNPOISON_MEMORY_REGION(rx_.buffer + rx_.length, n);
        std::memcpy(rx_.buffer + rx_.length, stream_.data() + received_, n);
        received_ += n;
        rx_.length += static_cast<uint32_t>(n);
        velmo::parse_frames(rx_, [this](const velmo::frame_header_t& header, const uint8_t* frame,
                                        uint32_t total) { record(header, frame, total); });
        const auto consumed = static_cast<size_t>(rx_.frame + rx_.frame_length - rx_.buffer);
        check(consumed <= rx_.length, "consumed more than was received");
        const uint32_t before = rx_.length;
        velmo::compact(rx_);
        ASAN_POISON_MEMORY_REGION(rx_.buffer + rx_.length, before - rx_.length);
        start_ += consumed;
        check(start_ + rx_.length == received_, "compaction lost or made up bytes");
        check(std::memcmp(rx_.buffer, stream_.data() + start_, rx_.length) == 0,
              "compaction moved bytes wrongly");
        check_rest();
    }

    bool done() const { return received_ == stream_.size(); }
    const std::vector<frame_oracle::cut_t>& frames() const { return frames_; }
    size_t rest() const { return start_; }
    uint32_t left() const { return rx_.length; }

private:
    void record(const velmo::frame_header_t& header, const uint8_t* frame, uint32_t total) {
        const uint8_t* const valid_end = rx_.buffer + rx_.length;
        check(frame >= rx_.buffer && frame < valid_end, "frame starts outside the received bytes");
        check(total >= frame_head_size && total <= static_cast<uint32_t>(valid_end - frame),
              "frame ends outside the received bytes");
        const size_t offset = start_ + static_cast<size_t>(frame - rx_.buffer);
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
        frames_.push_back({offset, total});
    }

    // Fewer than 8 bytes wait to be searched; 8 or more are one frame that
    // waits for its last byte and fits the buffer.
    void check_rest() const {
        check(rx_.length < rx_.capacity, "no room for the next read");
        if (rx_.length < frame_head_size) {
            return;
        }
        check(rx_.buffer[0] == 0x1B && rx_.buffer[1] == 0xFD,
              "8 or more bytes kept without a sync pair first");
        const uint64_t total = uint64_t{velmo::read_le32(rx_.buffer + 2)} + frame_head_size;
        check(total > rx_.length && total <= rx_.capacity, "kept a frame that is complete or can never be");
    }

    velmo::rx_buffer_state_t rx_;
    std::span<const uint8_t> stream_;
    size_t received_ = 0;
    // Stream offset of the buffer's first byte.
    size_t start_ = 0;
    std::vector<frame_oracle::cut_t> frames_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const size_t which = data[0] % capacities.size();
    // The last byte counts the read sizes in front of it; a size of 0 is a
    // read that brings nothing. Reads beyond them take what is left.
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
        receiver.pass(i < reads.size() ? reads[i] : SIZE_MAX);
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
