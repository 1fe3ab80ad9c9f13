// SPDX-License-Identifier: MIT
// The decorator must hold its lock across every forwarded call and hand the
// wrapped stream's answer back untouched. A recording lock stands in for the
// mutex; the wrapped stream asks it, during the call, whether it is held.
#include "io/lock_stream.h"
#include "case_name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmo {
namespace {

using case_names::PrintTo;

// held catches a lock or unlock out of turn, while the counts show how many pairs were made.
struct lock_log_t {
    bool held = false;
    int locks = 0;
    int unlocks = 0;
};

// The decorator builds its Mutex itself, so the fake reports to a log that
// the fixture installs.
class recording_lock_t {
public:
    // Shared by all instances and followed without a null check, so a test must set it before the
    // first lock.
    static inline lock_log_t* log = nullptr;

    void lock() {
        // EXPECT does not stop the call, so the log is still updated after a misuse and the later
        // counts stay meaningful.
        EXPECT_FALSE(log->held) << "locked twice";
        log->held = true;
        ++log->locks;
    }
    void unlock() {
        EXPECT_TRUE(log->held) << "unlocked while not held";
        log->held = false;
        ++log->unlocks;
    }
};

enum class call_t { read, write, status };

// The buffer is kept as an address to compare and is never read through.
struct seen_call_t {
    call_t call;
    const uint8_t* buffer;
    uint32_t length;
    bool lock_held;
};

// Any type with the stream operations will do; it need not derive from
// io_stream_t.
struct scripted_stream_t {
    uint32_t count_result = 0;
    int32_t status_result = 0;
    bool throw_next = false;
    std::vector<seen_call_t> calls;

    // The call is recorded before any throw, with the lock's state as it is while the wrapped
    // stream runs.
    uint32_t answer(call_t call, const uint8_t* buffer, uint32_t length) {
        calls.push_back({call, buffer, length, recording_lock_t::log->held});
        // The flag is not cleared here, so every call throws until the test resets it.
        if (throw_next) {
            throw std::runtime_error("wrapped stream failed");
        }
        return count_result;
    }
    uint32_t read(uint8_t* buffer, uint32_t length) { return answer(call_t::read, buffer, length); }
    uint32_t write(const uint8_t* buffer, uint32_t length) { return answer(call_t::write, buffer, length); }
    // Goes through answer() for the record and the throw, but drops the count and returns its own
    // result.
    int32_t status() {
        answer(call_t::status, nullptr, 0);
        return status_result;
    }
};

using locked_stream_t = io_lock_stream_t<scripted_stream_t, recording_lock_t>;

struct forward_case_t {
    std::string name;
    call_t call;
    uint32_t length;
    uint32_t count_result;
    int32_t status_result;
};

// Each row uses one of the two results: the count for read and write, the status for status.
// StatusBothHalves is 105 * 65536 + 100 = 6881380, which would not survive being narrowed to 16
// bits.
const std::vector<forward_case_t> forward_cases = {
    {"ReadCount", call_t::read, 64, 17, 0},
    {"ReadNothing", call_t::read, 64, 0, 0},
    {"ReadOfLengthZero", call_t::read, 0, 0, 0},
    {"ReadLargestCount", call_t::read, UINT32_MAX, UINT32_MAX, 0},
    {"WriteCount", call_t::write, 40, 40, 0},
    {"WriteRefused", call_t::write, 40, 0, 0},
    {"WriteOfLengthZero", call_t::write, 0, 0, 0},
    {"StatusZero", call_t::status, 0, 0, 0},
    {"StatusNegative", call_t::status, 0, 0, -7},
    {"StatusBothHalves", call_t::status, 0, 0, (105 << 16) | 100},
};

class LockStreamTest : public testing::TestWithParam<forward_case_t> {
protected:
    // The fixture's members are built before SetUp runs, so stream_ is constructed while the log
    // pointer is still null and must not lock until the test body.
    void SetUp() override { recording_lock_t::log = &log_; }
    void TearDown() override { recording_lock_t::log = nullptr; }

    lock_log_t log_;
    // Declared before stream_, which is given its address.
    scripted_stream_t wrapped_;
    locked_stream_t stream_{&wrapped_};
};

TEST_P(LockStreamTest, ForwardsUnderTheLockAndReturnsTheAnswerUnchanged) {
    const forward_case_t& c = GetParam();
    wrapped_.count_result = c.count_result;
    wrapped_.status_result = c.status_result;
    // One byte is enough even for the row with length UINT32_MAX, because the scripted stream
    // passes the pointer on without touching the memory.
    uint8_t bytes[1] = {};

    switch (c.call) {
        case call_t::read:
            EXPECT_EQ(stream_.read(bytes, c.length), c.count_result);
            break;
        case call_t::write:
            EXPECT_EQ(stream_.write(bytes, c.length), c.count_result);
            break;
        case call_t::status:
            EXPECT_EQ(stream_.status(), c.status_result);
            break;
    }

    // Exactly one forwarded call; an ASSERT, since the next line indexes the list.
    ASSERT_EQ(wrapped_.calls.size(), 1U);
    const seen_call_t& seen = wrapped_.calls[0];
    EXPECT_EQ(seen.call, c.call);
    EXPECT_TRUE(seen.lock_held);
    // status() takes no buffer or length, so there is nothing of the caller's to compare.
    if (c.call != call_t::status) {
        EXPECT_EQ(seen.buffer, bytes);
        EXPECT_EQ(seen.length, c.length);
    }
    // The lock was held during the call and is free after it, through a single lock and unlock.
    EXPECT_FALSE(log_.held);
    EXPECT_EQ(log_.locks, 1);
    EXPECT_EQ(log_.unlocks, 1);
}

INSTANTIATE_TEST_SUITE_P(Calls, LockStreamTest, testing::ValuesIn(forward_cases), case_names::by_row);

TEST(LockStreamReleaseTest, ReleasesTheLockWhenTheWrappedCallThrows) {
    lock_log_t log;
    recording_lock_t::log = &log;
    scripted_stream_t wrapped;
    wrapped.throw_next = true;
    {
        locked_stream_t stream(&wrapped);
        uint8_t bytes[4] = {};
        // If the first throw left the lock held, the second call would fail with "locked twice".
        // Two calls that both throw must therefore give two locks and two unlocks.
        EXPECT_THROW(stream.write(bytes, sizeof bytes), std::runtime_error);
        EXPECT_THROW(stream.read(bytes, sizeof bytes), std::runtime_error);
    }
    EXPECT_FALSE(log.held);
    EXPECT_EQ(log.locks, 2);
    EXPECT_EQ(log.unlocks, 2);
    // log is a local of this test, so the static pointer must not outlive it.
    recording_lock_t::log = nullptr;
}

}  // namespace
}  // namespace velmo
