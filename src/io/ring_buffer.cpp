// SPDX-License-Identifier: MIT
#include "io/ring_buffer.h"

#include <cstring>

namespace velmo {

io_ring_buffer_base_t::io_ring_buffer_base_t(uint8_t* storage, uint32_t capacity) noexcept
    : storage_(storage), capacity_(capacity) {}

uint32_t io_ring_buffer_base_t::used() const noexcept {
    // Capacity comes first so the difference cannot drop below zero: capacity 8, read 6, write 2
    // gives 4.
    return (capacity_ - read_index_.load(std::memory_order_acquire) +
            write_index_.load(std::memory_order_acquire)) %
           capacity_;
}

uint32_t io_ring_buffer_base_t::read(uint8_t* buffer, uint32_t length) {
    const uint32_t stored = used();
    if (stored == 0 || length == 0) {
        return 0;
    }
    const uint32_t count = length < stored ? length : stored;
    const uint32_t at = read_index_.load(std::memory_order_relaxed);
    // A read ending exactly at the capacity takes the other branch, which copies 0 bytes from the
    // start and stores index 0.
    if (at + count < capacity_) {
        std::memcpy(buffer, storage_ + at, count);
        read_index_.store(at + count, std::memory_order_release);
    } else {
        const uint32_t first = capacity_ - at;
        std::memcpy(buffer, storage_ + at, first);
        std::memcpy(buffer + first, storage_, count - first);
        read_index_.store(count - first, std::memory_order_release);
    }
    return count;
}

uint32_t io_ring_buffer_base_t::write(const uint8_t* buffer, uint32_t length) {
    const uint32_t free = capacity_ - used();
    // With 4 of 8 bytes used at most 3 more fit; a fourth would make the indices equal.
    if (length == 0 || length >= free) {
        return 0;
    }
    const uint32_t at = write_index_.load(std::memory_order_relaxed);
    if (at + length < capacity_) {
        std::memcpy(storage_ + at, buffer, length);
        write_index_.store(at + length, std::memory_order_release);
    } else {
        const uint32_t first = capacity_ - at;
        std::memcpy(storage_ + at, buffer, first);
        std::memcpy(storage_, buffer + first, length - first);
        write_index_.store(length - first, std::memory_order_release);
    }
    return length;
}

}  // namespace velmo
