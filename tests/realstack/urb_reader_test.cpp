// SPDX-License-Identifier: MIT
// The library's own transfers on the usbfs file beneath libusb 0.1.12:
// whatever moment the device's bytes come, they are kept, and no reap waits
// for a URB that is not there (LastPollTest shows how libusb's own read
// loses both); only the handle's own node is ever asked anything.
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "case_name.h"
#include "gtest/gtest.h"
#include "usb/device.h"
#include "usb/platform.h"
#include "usbfs_node_fixture.h"

namespace {

using case_names::PrintTo;

// The reader is for libusb 0.1.12 alone: over compat it takes no handle,
// and libusb's own transfers stay.
bool reader_expected() { return libusb_stack() == libusb_stack_t::original; }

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
    velmo::own_urbs_t reader(usb_.functions(), handle_, find(0x0483, 0xF125));
    ASSERT_EQ(reader.usable(), reader_expected()) << "over " << sim::usbfs::libusb_stack_name();
    if (!reader_expected()) {
        return;
    }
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
// failure; the kernel's status is told as libusb 0.1 callers know it.
struct failure_case_t {
    const char* name;
    int status;
    int32_t expected;
};

const failure_case_t failure_cases[] = {
    {"BusError", -EIO, -EIO},
    {"Stall", -EPIPE, -EPIPE},
    {"Overflow", -EOVERFLOW, -EIO},
    {"ProtocolError", -EPROTO, -EIO},
    {"BitStuffing", -EILSEQ, -EIO},
    // A host controller that is going, or whose device went.
    {"ShutDown", -ESHUTDOWN, -ENODEV},
    {"Gone", -ENODEV, -ENODEV},
};

class FailedUrbTest : public UsbfsNodeTest, public testing::WithParamInterface<failure_case_t> {};

TEST_P(FailedUrbTest, ReportsItAsALibusbCode) {
    velmo::libusb01_t usb;
    ASSERT_TRUE(usb.load());
    usb_dev_handle* handle = open_claimed();
    ASSERT_NE(handle, nullptr);
    velmo::own_urbs_t reader(usb.functions(), handle, find(0x0483, 0xF125));
    EXPECT_EQ(reader.usable(), reader_expected()) << "over " << sim::usbfs::libusb_stack_name();
    if (reader.usable()) {
        model().fail_in(GetParam().status, 1);
        uint8_t in[64];
        EXPECT_EQ(reader.read(0x81, in, sizeof in, 1000ms), GetParam().expected);
    }
    close(handle);
}

INSTANTIATE_TEST_SUITE_P(Statuses, FailedUrbTest, testing::ValuesIn(failure_cases), case_names::by_row);

// libusb 0.1.12's handle, as the reader reads it.
struct handle_0_1_12_t {
    int fd;
    struct usb_bus* bus;
    struct usb_device* device;
    int config;
    int interface;
    int altsetting;
    void* impl_info;
};

// The reader takes a handle's file only once it knows it for the device's
// own node. A handle that names another file, or another device, makes it
// unusable without a single ioctl on that file.
class ForeignFileTest : public UsbfsNodeTest {
protected:
    void SetUp() override {
        UsbfsNodeTest::SetUp();
        ASSERT_TRUE(usb_.load());
        handle_ = open_claimed();
        ASSERT_NE(handle_, nullptr);
        dev_ = find(0x0483, 0xF125);
        // compat's handle is smaller and laid out otherwise: the copies
        // stay zero there.
        if (reader_expected()) {
            std::memcpy(&copy_, handle_, sizeof copy_);
        }
        other_ = &add_device(0x0483, 0x0001);
        const std::string node = "/dev/bus/usb/001/" +
                                 std::string(3 - std::to_string(last_device_number_).size(), '0') +
                                 std::to_string(last_device_number_);
        other_file_ = ::open(node.c_str(), O_RDWR);
        ASSERT_GE(other_file_, 0) << node;
    }
    void TearDown() override {
        if (other_file_ >= 0) {
            ::close(other_file_);
        }
        if (handle_ != nullptr) {
            close(handle_);
        }
        UsbfsNodeTest::TearDown();
    }

    bool usable_over(const handle_0_1_12_t& layout) {
        handle_0_1_12_t copy = layout;
        return velmo::own_urbs_t(usb_.functions(), reinterpret_cast<usb_dev_handle*>(&copy), dev_).usable();
    }

    velmo::libusb01_t usb_;
    usb_dev_handle* handle_ = nullptr;
    struct usb_device* dev_ = nullptr;
    handle_0_1_12_t copy_{};
    sim::usbfs::usbfs_device_t* other_ = nullptr;
    int other_file_ = -1;
};

TEST_F(ForeignFileTest, TakesTheHandlesOwnNode) { EXPECT_EQ(usable_over(copy_), reader_expected()); }

TEST_F(ForeignFileTest, LeavesAnotherDevicesNodeAlone) {
    const sim::usbfs::ioctl_counts_t before = other_->ioctl_counts();
    handle_0_1_12_t foreign = copy_;
    foreign.fd = other_file_;
    EXPECT_FALSE(usable_over(foreign));
    EXPECT_EQ(other_->ioctl_counts().total(), before.total()) << "an ioctl reached another file";
}

TEST_F(ForeignFileTest, LeavesAHandleOfAnotherLayoutAlone) {
    handle_0_1_12_t moved = copy_;
    moved.device = nullptr;
    EXPECT_FALSE(usable_over(moved));
    handle_0_1_12_t other_bus = copy_;
    other_bus.bus = nullptr;
    EXPECT_FALSE(usable_over(other_bus));
}

TEST_F(ForeignFileTest, LeavesAFileThatIsNoNodeAlone) {
    handle_0_1_12_t pipe_end = copy_;
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe(ends), 0);
    pipe_end.fd = ends[0];
    EXPECT_FALSE(usable_over(pipe_end));
    ::close(ends[0]);
    ::close(ends[1]);
}

// The device's transfers over libusb 0.1.12 go through the reader: a URB
// that completes as it is discarded at the time-out keeps what it moved,
// where libusb's own transfer returns the time-out code (and drops a
// read's bytes).
struct discard_case_t {
    const char* name;
    bool write;
};

const discard_case_t discard_cases[] = {{"HostRead", false}, {"HostWrite", true}};

class DeviceTransferTest : public device_test_t, public testing::WithParamInterface<discard_case_t> {
protected:
    void SetUp() override {
        device_test_t::SetUp();
        ASSERT_NE(device_, nullptr);
        ASSERT_EQ(device_->open(), 0);
    }
    void TearDown() override {
        device_.reset();
        device_test_t::TearDown();
    }

    velmo::device_ptr_t device_ = velmo::make_velmo_device();
};

TEST_P(DeviceTransferTest, KeepsWhatAUrbMovedAsItWasDiscarded) {
    const bool write = GetParam().write;
    if (write) {
        model().stall_out(true);
    }
    device().before_request([&](unsigned long request) {
        if (request == USBDEVFS_DISCARDURB) {
            write ? model().stall_out(false) : model().inject_in({1, 2, 3});
        }
    });
    uint8_t bytes[64] = {};
    EXPECT_EQ(write ? device_->write(bytes, sizeof bytes) : device_->read(bytes, sizeof bytes),
              write ? 64 : 3);
    device().before_request({});
    EXPECT_EQ(device().stranded_reaps(), 0);
}

INSTANTIATE_TEST_SUITE_P(Transfers, DeviceTransferTest, testing::ValuesIn(discard_cases), case_names::by_row);

// A write on one thread while a read waits on another: whichever thread
// reaps, each URB goes back to its own transfer.
TEST_F(DeviceTransferTest, ReadAndWriteOnTwoThreadsEachGetTheirOwnUrb) {
    auto host_read = std::async(std::launch::async, [this] {
        uint8_t in[64] = {};
        const int32_t result = device_->read(in, sizeof in);
        return result == 2 ? int32_t{in[1]} : result;
    });
    ASSERT_TRUE(eventually([&] { return device().ioctl_counts().submits >= 1; }));
    // No frame: the device answers nothing.
    const uint8_t out[32] = {};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(device_->write(out, sizeof out), 32);
    }
    EXPECT_EQ(host_read.wait_for(0s), std::future_status::timeout) << "the read took a write's URB";
    model().inject_in({0x5A, 0x5B});
    EXPECT_EQ(host_read.get(), 0x5B);
    EXPECT_EQ(device().stranded_reaps(), 0);
}

}  // namespace
