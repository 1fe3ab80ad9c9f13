// SPDX-License-Identifier: MIT
// The library's own read of the usbfs file beneath libusb 0.1, for reads
// that run alone: whatever moment the device's bytes come, they are kept,
// and no reap waits for a URB that is not there (LastPollTest shows how
// libusb's own read loses both).
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "case_name.h"
#include "gtest/gtest.h"
#include "usb/device.h"
#include "usb/platform.h"
#include "usbfs_node_fixture.h"

namespace {

using case_names::PrintTo;

struct reader_case_t {
    const char* name;
    // The bytes arrive as the node is asked its nth request of this kind
    // (0: never).
    unsigned long request;
    int nth;
    int32_t expected;
};

const reader_case_t reader_cases[] = {
    // The reader polls once its wait has run out, past the time-out, as
    // libusb's second poll does here: the bytes then are libusb's loss, and
    // hang.
    {"AtThePollPastTheTimeOut", USBDEVFS_REAPURBNDELAY, 1, 3},
    // The URB completes as it is discarded: the discard fails, and the
    // reap gives it back with its bytes.
    {"AsItIsDiscarded", USBDEVFS_DISCARDURB, 1, 3},
    {"Never", 0, 0, -ETIMEDOUT},
};

class UrbReaderTest : public UsbfsNodeTest, public testing::WithParamInterface<reader_case_t> {
protected:
    UrbReaderTest() : UsbfsNodeTest(sim::usbfs::device_options_t{.park_limit = 100ms}) {}

    void SetUp() override {
        UsbfsNodeTest::SetUp();
        ASSERT_TRUE(usb_.load());
        handle_ = open_claimed();
        ASSERT_NE(handle_, nullptr);
    }
    void TearDown() override {
        if (handle_ != nullptr) {
            close(handle_);
        }
        UsbfsNodeTest::TearDown();
    }

    velmo::libusb01_t usb_;
    usb_dev_handle* handle_ = nullptr;
};

TEST_P(UrbReaderTest, KeepsTheBytesAndLeavesNoReapWaiting) {
    const reader_case_t& c = GetParam();
    velmo::urb_reader_t reader(usb_.functions(), handle_, find(0x0483, 0xF125));
    ASSERT_TRUE(reader.usable()) << "the handle's usbfs file was not found";
    int seen = 0;  // on the worker only
    device().before_request([&](unsigned long request) {
        if (request == c.request && ++seen == c.nth) {
            model().inject_in({1, 2, 3});
        }
    });
    uint8_t in[64] = {};
    EXPECT_EQ(reader.read(0x81, in, sizeof in, 1ms), c.expected);
    device().before_request({});
    EXPECT_EQ(device().stranded_reaps(), 0) << "a reap waited with nothing to reap";
    if (c.expected > 0) {
        EXPECT_EQ(std::vector<uint8_t>(in, in + 3), (std::vector<uint8_t>{1, 2, 3}));
    }
    EXPECT_EQ(model().in_queued(), 0U);
    // Nothing of the read is left in flight: the next one gets the next bytes.
    model().inject_in({4, 5});
    EXPECT_EQ(reader.read(0x81, in, sizeof in, 1000ms), 2);
}

INSTANTIATE_TEST_SUITE_P(Bytes, UrbReaderTest, testing::ValuesIn(reader_cases), case_names::by_row);

// A URB that fails says so, where libusb's read returns no bytes and no
// failure.
TEST_F(UsbfsNodeTest, AFailedUrbReportsItsStatus) {
    velmo::libusb01_t usb;
    ASSERT_TRUE(usb.load());
    usb_dev_handle* handle = open_claimed();
    ASSERT_NE(handle, nullptr);
    velmo::urb_reader_t reader(usb.functions(), handle, find(0x0483, 0xF125));
    ASSERT_TRUE(reader.usable());
    model().fail_in(sim::err_io, 1);
    uint8_t in[64];
    EXPECT_EQ(reader.read(0x81, in, sizeof in, 1000ms), sim::err_io);
    close(handle);
}

}  // namespace
