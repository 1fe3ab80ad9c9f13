// SPDX-License-Identifier: MIT
// Cutting frames out of the received byte stream, in a buffer it is given.
// The parser trusts a sync pair's length field, with one exception: a frame
// whose checksum fails and that holds another sync pair is a false sync pair
// that swallowed the start of a real frame, so the search goes on inside it.
// It judges nothing else: checksum and status are for response dispatch. It
// owns its cursor: the received bytes not yet consumed always lie at the
// buffer's start, and it knows where in the whole stream each of them lies.
#pragma once

#include <cstdint>

#include "protocol/frame.h"

namespace velmo {

// The longest length field that describes a frame the buffer can hold.
constexpr uint32_t max_frame_length_field(uint32_t capacity) { return capacity - frame_head_size; }

// Where the parser hands its frames.
class iframe_sink_t {
public:
    // A complete frame of total bytes at frame, valid only during the call;
    // offset: where in the received stream its first byte lies.
    virtual void on_frame(const frame_header_t& header, const uint8_t* frame, uint32_t total,
                          uint64_t offset) = 0;

protected:
    ~iframe_sink_t() = default;
};

class frame_parser_t {
public:
    // storage: capacity bytes (at least 8), not owned.
    frame_parser_t(uint8_t* storage, uint32_t capacity) noexcept : buffer_(storage), capacity_(capacity) {}
    frame_parser_t(const frame_parser_t&) = delete;
    frame_parser_t& operator=(const frame_parser_t&) = delete;

    // Where the next read goes, and how many bytes fit there (never 0: what
    // is kept is shorter than a frame or an incomplete frame that fits).
    uint8_t* room() noexcept { return buffer_ + length_; }
    uint32_t room_size() const noexcept { return capacity_ - length_; }

    // count bytes were read into room(): hands every frame they complete to
    // sink, in stream order. Junk before a sync pair is dropped; a sync pair
    // whose length can never fit, or whose frame fails its checksum and
    // holds another sync pair past its own, is dropped and the search goes
    // on behind its 0x1B.
    void received(uint32_t count, iframe_sink_t& sink);
    // Gives up each incomplete frame that began before offset (a stray sync
    // pair, a corrupted length): the search goes on behind its 0x1B, and the
    // frames found there go to sink. One that began at or after offset is
    // kept, however long it takes to arrive.
    void drop_incomplete_before(uint64_t offset, iframe_sink_t& sink);

    // Bytes received so far: the stream offset of the next byte to arrive.
    uint64_t stream_end() const noexcept { return received_; }
    // The bytes kept for the next read to complete.
    const uint8_t* kept() const noexcept { return buffer_; }
    uint32_t kept_size() const noexcept { return length_; }

private:
    // Parses from the first unconsumed byte (buffer_ + consumed_) on.
    void parse(iframe_sink_t& sink);
    // Moves the unconsumed rest to the buffer's start.
    void compact() noexcept;
    // The first unconsumed byte when it begins an incomplete frame with its
    // whole head there; null otherwise.
    const uint8_t* incomplete_frame() const noexcept;

    uint8_t* const buffer_;
    const uint32_t capacity_;
    // Received bytes held at the buffer's start.
    uint32_t length_ = 0;
    // Of them, consumed by frames and the search; only nonzero during a
    // call.
    uint32_t consumed_ = 0;
    uint64_t received_ = 0;
};

// The frame of total bytes at frame fails its checksum and holds a sync pair
// past its own, or ends in the 0x1B of one: it began at a false sync pair
// whose length took in the start of another frame, and so was never a frame.
// That frame is found by searching on behind its first 0x1B.
bool frame_swallowed_another(const uint8_t* frame, uint32_t total) noexcept;

namespace parser_detail {
// Offset of the first sync pair in [p, p + avail), a trailing lone 0x1B
// counting as one; avail when there is none.
uint32_t find_sync(const uint8_t* p, uint32_t avail) noexcept;
}  // namespace parser_detail

}  // namespace velmo
