// SPDX-License-Identifier: MIT
// The device seam a capture observes: every libusb bulk call, the zero fill
// and reads that got nothing included, each seen at submission and at
// completion with what crossed.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "sim/libusb01/control.h"
#include "usb/device.h"
#include "usb/transfer_observer.h"

namespace {

using sim::bytes_t;

// One callback's record. The transfer pointer is kept only to be compared, never followed, and
// result stays 0 in a submission.
struct seen_t {
    bool completed = false;
    const void* transfer = nullptr;
    uint8_t endpoint = 0;
    int32_t length = 0;
    int32_t result = 0;
    bytes_t bytes;  // OUT at submission, IN at completion
};

// Copies the bytes inside the callback, so a record stays valid whatever later happens to the
// transfer's buffer.
class recorder_t final : public velmo::itransfer_observer_t {
public:
    void transfer_submitted(const velmo::usb_transfer_t& t) noexcept override {
        // The top bit of a USB endpoint address marks IN: 0x03 is OUT, 0x81 is IN. OUT bytes are
        // already in the buffer at submission; an IN buffer holds nothing of interest yet.
        const bool out = (t.endpoint & 0x80U) == 0;
        add({false, &t, t.endpoint, t.length, 0, out ? bytes_t(t.buffer, t.buffer + t.length) : bytes_t{}});
    }
    void transfer_completed(const velmo::usb_transfer_t& t, int32_t result) noexcept override {
        const bool in = (t.endpoint & 0x80U) != 0;
        // A failed read has a negative result, which would put the end of the range before its
        // start, so bytes are copied only for a positive count.
        add({true, &t, t.endpoint, t.length, result,
             in && result > 0 ? bytes_t(t.buffer, t.buffer + result) : bytes_t{}});
    }
    // Returns a copy made under the lock, so a test can walk it while callbacks go on appending.
    std::vector<seen_t> seen() {
        const std::lock_guard lock(mutex_);
        return seen_;
    }

    void forget() {
        const std::lock_guard lock(mutex_);
        seen_.clear();
    }

private:
    void add(seen_t s) {
        const std::lock_guard lock(mutex_);
        seen_.push_back(std::move(s));
    }
    std::mutex mutex_;
    std::vector<seen_t> seen_;
};

class TransferObserverTest : public testing::Test {
protected:
    // The simulation is reset before the device is made, so no test inherits queued input or
    // failures from another.
    void SetUp() override {
        sim::reset();
        device_ = velmo::make_velmo_device(&recorder_);
        ASSERT_EQ(device_->open(), 0);
        // What open() drained is seen too, but is not the tests' own.
        recorder_.forget();
    }

    // Declared before device_ and so destroyed after it: the device holds a pointer to this
    // recorder.
    recorder_t recorder_;
    velmo::device_ptr_t device_;
};

// Each transfer is told twice, submission first, as one transfer.
void expect_pairs(const std::vector<seen_t>& seen) {
    // Expects no overlap: each completion directly follows its own submission. A failed ASSERT
    // leaves only this helper, so callers check the size themselves before indexing.
    ASSERT_EQ(seen.size() % 2, 0U);
    for (size_t i = 0; i < seen.size(); i += 2) {
        EXPECT_FALSE(seen[i].completed);
        EXPECT_TRUE(seen[i + 1].completed);
        EXPECT_EQ(seen[i].transfer, seen[i + 1].transfer);
    }
}

TEST_F(TransferObserverTest, WriteIsSeenWithItsZeroFill) {
    // 33 bytes are followed by 31 zeros, 64 in all. The fill is a transfer of its own, yet write()
    // reports just the caller's 33.
    const bytes_t data(33, 0xA5);
    ASSERT_EQ(device_->write(data.data(), 33), 33);
    const std::vector<seen_t> seen = recorder_.seen();
    ASSERT_EQ(seen.size(), 4U);
    expect_pairs(seen);
    EXPECT_EQ(seen[0].endpoint, 0x03);
    EXPECT_EQ(seen[0].bytes, data);
    EXPECT_EQ(seen[1].result, 33);
    EXPECT_EQ(seen[2].bytes, bytes_t(31, 0x00));
    EXPECT_EQ(seen[3].result, 31);
}

TEST_F(TransferObserverTest, ReadIsSeenWithWhatCameAndAPollThatGotNothing) {
    uint8_t buffer[64];
    EXPECT_EQ(device_->read_within(buffer, sizeof buffer, 5), sim::err_timed_out);
    // Injected only after the first read has timed out, so records 0 and 1 are the empty poll and
    // 2 and 3 the read that got data.
    sim::model().inject_in({0x1B, 0xFD, 0x07});
    EXPECT_EQ(device_->read(buffer, sizeof buffer), 3);
    const std::vector<seen_t> seen = recorder_.seen();
    ASSERT_EQ(seen.size(), 4U);
    expect_pairs(seen);
    EXPECT_EQ(seen[0].endpoint, 0x81);
    EXPECT_EQ(seen[0].length, 64);
    EXPECT_EQ(seen[1].result, sim::err_timed_out);
    EXPECT_TRUE(seen[1].bytes.empty());
    EXPECT_EQ(seen[3].result, 3);
    EXPECT_EQ(seen[3].bytes, (bytes_t{0x1B, 0xFD, 0x07}));
}

TEST_F(TransferObserverTest, FailedWriteIsSeenWithItsCode) {
    sim::model().fail_out(sim::err_io, 1);
    const bytes_t data(32, 0x11);
    EXPECT_EQ(device_->write(data.data(), 32), sim::err_io);
    const std::vector<seen_t> seen = recorder_.seen();
    // One submission and one completion: after the failure no fill is sent and nothing is retried.
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_EQ(seen[1].result, sim::err_io);
}

}  // namespace
