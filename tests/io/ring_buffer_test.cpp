// SPDX-License-Identifier: MIT
// Boundary cases of the ring, driven from one table. Every written byte
// carries its position in the stream, so a read proves order across wraps;
// canaries around the storage and behind every read destination catch a
// copy that runs one byte too far.
#include "io/ring_buffer.h"
#include "case_name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace velmo {
namespace {

using case_names::PrintTo;

constexpr uint8_t canary = 0xA5;
constexpr uint32_t guard_size = 32;

struct op_t {
    enum kind_t { write, read } kind;
    uint32_t length;
    uint32_t expected;
};

// A byte of storage (by index) and the stream position whose byte must be
// there, to show where the ring put it.
struct probe_t {
    uint32_t index;
    uint32_t position;
};

struct ring_case_t {
    std::string name;
    uint32_t capacity;
    std::vector<op_t> ops;
    uint32_t used_after;
    std::vector<probe_t> probes;
};

uint8_t stream_byte(uint32_t position) { return static_cast<uint8_t>(position * 7 + 3); }

op_t put(uint32_t length, uint32_t expected) { return {op_t::write, length, expected}; }
op_t put(uint32_t length) { return put(length, length); }
op_t take(uint32_t length, uint32_t expected) { return {op_t::read, length, expected}; }
op_t take(uint32_t length) { return take(length, length); }

constexpr uint32_t big = 131072;

const std::vector<ring_case_t> ring_cases = {
    {"FreshRingReadsNothing", big, {take(1, 0), take(big, 0)}, 0, {}},
    {"CapacityLessOneIsAccepted", big, {put(big - 1), take(big - 1)}, 0, {}},
    {"CapacityIsRefused", big, {put(big, 0), put(big + 1, 0), take(1, 0)}, 0, {}},
    {"TwoShortOfCapacityTakesOneNotTwo", 16, {put(14), put(2, 0), put(1), put(1, 0)}, 15, {}},
    {"ZeroLengthMovesNothing", 16, {put(0, 0), take(0, 0), put(5), put(0, 0), take(0, 0)}, 5, {}},
    // 10 in and out puts both indices at 10; 6 more end exactly at the end.
    {"WriteEndingAtStorageEndWrapsNextWrite",
     16,
     {put(10), take(10), put(6), put(1)},
     7,
     {{15, 15}, {0, 16}}},
    {"ReadEndingAtStorageEndWrapsNextRead", 16, {put(10), take(10), put(6), take(6), put(3), take(3)}, 0, {}},
    {"WrappedRunReadInOneCall", 16, {put(12), take(12), put(10), take(10)}, 0, {{15, 15}, {0, 16}, {5, 21}}},
    {"WrappedFillUpToCapacityLessOne", 16, {put(10), take(10), put(15), put(1, 0), take(15)}, 0, {}},
    {"ReadOfMoreThanStoredEmpties", 16, {put(5), take(100, 5), take(1, 0), put(15), take(15)}, 0, {}},
    {"PartialReadsKeepOrderAcrossWrap", 16, {put(9), take(4), put(10), take(3), take(12)}, 0, {}},
};

class RingBufferTest : public testing::TestWithParam<ring_case_t> {};

TEST_P(RingBufferTest, Boundary) {
    const ring_case_t& c = GetParam();
    std::vector<uint8_t> memory(c.capacity + 2 * guard_size, canary);
    uint8_t* const storage = memory.data() + guard_size;
    io_ring_buffer_base_t ring(storage, c.capacity);
    uint32_t written = 0;
    uint32_t taken = 0;

    for (size_t step = 0; step < c.ops.size(); ++step) {
        const op_t& op = c.ops[step];
        SCOPED_TRACE("step " + std::to_string(step));
        if (op.kind == op_t::write) {
            std::vector<uint8_t> data(op.length + 1);
            for (uint32_t i = 0; i < op.length; ++i) {
                data[i] = stream_byte(written + i);
            }
            ASSERT_EQ(ring.write(data.data(), op.length), op.expected);
            written += op.expected;
        } else {
            std::vector<uint8_t> out(op.length + guard_size, canary);
            const uint32_t got = ring.read(out.data(), op.length);
            ASSERT_EQ(got, op.expected);
            for (uint32_t i = 0; i < got; ++i) {
                ASSERT_EQ(out[i], stream_byte(taken + i)) << "byte " << i;
            }
            for (size_t i = got; i < out.size(); ++i) {
                ASSERT_EQ(out[i], canary) << "read wrote past its count at " << i;
            }
            taken += got;
        }
        EXPECT_EQ(ring.used(), written - taken);
        EXPECT_EQ(ring.status(), 0);
    }

    EXPECT_EQ(ring.used(), c.used_after);
    EXPECT_EQ(ring.capacity(), c.capacity);
    for (const probe_t& probe : c.probes) {
        EXPECT_EQ(storage[probe.index], stream_byte(probe.position)) << "storage index " << probe.index;
    }
    for (uint32_t i = 0; i < guard_size; ++i) {
        ASSERT_EQ(memory[i], canary) << "write before storage at " << i;
        ASSERT_EQ(memory[guard_size + c.capacity + i], canary) << "write past storage at " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RingBufferTest, testing::ValuesIn(ring_cases), case_names::by_row);

TEST(RingBufferOwnedStorageTest, HoldsAtMostCapacityLessOne) {
    auto ring = std::make_unique<io_ring_buffer_t<big>>();
    std::vector<uint8_t> data(big, 0x5A);
    EXPECT_EQ(ring->capacity(), big);
    EXPECT_EQ(ring->used(), 0U);
    EXPECT_EQ(ring->write(data.data(), big), 0U);
    EXPECT_EQ(ring->write(data.data(), big - 1), big - 1);
    EXPECT_EQ(ring->write(data.data(), 1), 0U);
    EXPECT_EQ(ring->used(), big - 1);
}

// A zero-length call needs no buffer at all; the lock stream forwards such
// calls as they come, and a null buffer must never reach memcpy.
TEST(RingBufferZeroLengthTest, NeedsNoBuffer) {
    uint8_t storage[16];
    io_ring_buffer_base_t ring(storage, sizeof storage);
    const uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(ring.write(nullptr, 0), 0U);
    ASSERT_EQ(ring.write(bytes, 3), 3U);
    EXPECT_EQ(ring.write(nullptr, 0), 0U);
    EXPECT_EQ(ring.read(nullptr, 0), 0U);
    EXPECT_EQ(ring.used(), 3U);
}

}  // namespace
}  // namespace velmo
