// SPDX-License-Identifier: MIT
// A fixed-capacity byte ring over storage it is given; one byte always stays
// empty so that full never looks like empty.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "io/stream.h"

namespace velmo {

class io_ring_buffer_base_t : public io_stream_t {
public:
    io_ring_buffer_base_t(uint8_t* storage, uint32_t capacity) noexcept;

    // Copies out up to length bytes, in order, wrapping in one call.
    uint32_t read(uint8_t* buffer, uint32_t length) override;
    // All or nothing: accepted only if at least one byte stays empty after it.
    uint32_t write(const uint8_t* buffer, uint32_t length) override;
    int32_t status() override { return 0; }

    // Safe without the lock of a decorating stream: with one reader and one
    // writer, the writer can only overestimate and the reader underestimate.
    uint32_t used() const noexcept;
    uint32_t capacity() const noexcept { return capacity_; }

private:
    // Each index is stored only by its own side (read by the reader, write by
    // the writer) and loaded whole by the other.
    std::atomic<uint32_t> read_index_{0};
    std::atomic<uint32_t> write_index_{0};
    uint8_t* const storage_;
    const uint32_t capacity_;
};

template <uint32_t N>
class io_ring_buffer_t final : public io_ring_buffer_base_t {
public:
    // The bytes are left as they are: the ring reads none it has not written.
    // cppcheck-suppress uninitMemberVar
    io_ring_buffer_t() noexcept : io_ring_buffer_base_t(bytes_, N) {}
    ~io_ring_buffer_t() override = default;

private:
    uint8_t bytes_[N];
};

}  // namespace velmo
