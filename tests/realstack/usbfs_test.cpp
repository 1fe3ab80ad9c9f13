// SPDX-License-Identifier: MIT
// The emulated usbfs node as libusb 0.1 itself sees it, without the library.
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <usb.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "case_name.h"
#include "gtest/gtest.h"
#include "realstack_fixture.h"
#include "sim/usbfs/descriptors.h"
#include "usbfs_node_fixture.h"

namespace {

// CI runs these binaries once over each stack and says which it means: a
// library path that missed would test the other one twice.
TEST(LibusbStackTest, IsTheOneTheRunAskedFor) {
    EXPECT_TRUE(sim::usbfs::libusb_stack_is_the_one_asked())
        << "running over " << sim::usbfs::libusb_stack_name();
}

TEST_F(UsbfsNodeTest, DescriptorsShowOneConfigurationWithBothBulkEndpoints) {
    struct usb_device* dev = find(0x0483, 0xF125);
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(dev->descriptor.bNumConfigurations, 1);
    ASSERT_NE(dev->config, nullptr);
    EXPECT_EQ(dev->config->bConfigurationValue, 1);
    ASSERT_EQ(dev->config->bNumInterfaces, 1);
    const usb_interface_descriptor& alt = dev->config->interface[0].altsetting[0];
    ASSERT_EQ(alt.bNumEndpoints, 2);
    EXPECT_EQ(alt.endpoint[0].bEndpointAddress, 0x03);
    EXPECT_EQ(alt.endpoint[1].bEndpointAddress, 0x81);
    EXPECT_EQ(alt.endpoint[1].wMaxPacketSize, 64);
    EXPECT_TRUE(device().unexpected_ioctls().empty());
}

TEST_F(UsbfsNodeTest, BulkWriteReachesTheModelAndItsAnswerComesBack) {
    usb_dev_handle* handle = open_claimed();
    ASSERT_NE(handle, nullptr);
    sim::bytes_t frame = sim::make_frame(0x0102, {});
    char* out = reinterpret_cast<char*>(frame.data());
    EXPECT_EQ(usb_bulk_write(handle, 0x03, out, static_cast<int>(frame.size()), 1000), 10);
    char in[64];
    EXPECT_EQ(usb_bulk_read(handle, 0x81, in, sizeof in, 1000), 11) << "the positive response";
    EXPECT_EQ(usb_bulk_read(handle, 0x81, in, sizeof in, 50), -110);
    close(handle);
}

// The kernel completes a bulk URB that fails (a bus error, a stall, a
// babble) with that status, and reaps it like any other. libusb 0.1.12
// looks only at the length moved: the read returns 0 bytes at once and
// reports nothing. compat returns the status as its errno. Either way what
// the device holds waits for the next read.
using case_names::PrintTo;

struct failed_in_t {
    const char* name;
    int status;
};

class FailedInTest : public UsbfsNodeTest, public ::testing::WithParamInterface<failed_in_t> {};

TEST_P(FailedInTest, EndsTheReadAtOnce) {
    usb_dev_handle* handle = open_claimed();
    ASSERT_NE(handle, nullptr);
    model().inject_in({0x01, 0x02, 0x03});
    model().fail_in(GetParam().status, 1);
    const sim::usbfs::ioctl_counts_t before = device().ioctl_counts();
    char in[64];
    EXPECT_EQ(usb_bulk_read(handle, 0x81, in, sizeof in, 1000), per_stack(0, GetParam().status));
    const sim::usbfs::ioctl_counts_t made = device().ioctl_counts() - before;
    EXPECT_EQ(made.submits, 1U);
    EXPECT_EQ(made.discards, 0U) << "the failed URB was never reaped, so libusb waited out its time-out";
    EXPECT_EQ(device().stranded_reaps(), 0);
    EXPECT_EQ(usb_bulk_read(handle, 0x81, in, sizeof in, 1000), 3);
    close(handle);
}

INSTANTIATE_TEST_SUITE_P(Statuses, FailedInTest,
                         ::testing::Values(failed_in_t{"BusError", -EIO}, failed_in_t{"Stall", -EPIPE},
                                           failed_in_t{"Babble", -EOVERFLOW}),
                         case_names::by_row);

// libusb 0.1.12 checks its time-out after each 1 ms wait, then polls one
// last time; a URB that poll finds complete it takes for timed out all the
// same. It discards the URB, which fails, as the URB is reaped already;
// blocks in a reap with nothing left to reap; and returns -110, the bytes
// lost. A kernel keeps that reap blocked until another URB of the file
// completes, for ever if none is in flight; the node lets it go after its
// park limit and counts it. libusb-1.0 beneath compat discards first and
// then reaps the URB back without blocking: the bytes, come just then,
// stay in the device for the next read.
class LastPollTest : public UsbfsNodeTest {
protected:
    LastPollTest() : UsbfsNodeTest(sim::usbfs::device_options_t{.park_limit = 100ms}) {}
};

TEST_F(LastPollTest, UrbCompleteAtThePollPastTheTimeOutIsLostOnlyByTheOriginal) {
    usb_dev_handle* handle = open_claimed();
    ASSERT_NE(handle, nullptr);
    // Nothing wakes libusb's 1 ms wait, so its second poll comes after its
    // 1 ms time-out: the bytes arrive just then.
    int polls = 0;  // on the worker only
    device().before_request([&](unsigned long request) {
        if (request == USBDEVFS_REAPURBNDELAY && ++polls == 2) {
            model().inject_in({1, 2, 3});
        }
    });
    const sim::usbfs::ioctl_counts_t before = device().ioctl_counts();
    char in[64];
    EXPECT_EQ(usb_bulk_read(handle, 0x81, in, sizeof in, 1), -ETIMEDOUT);
    device().before_request({});
    const sim::usbfs::ioctl_counts_t made = device().ioctl_counts() - before;
    EXPECT_EQ(made.polls, 2U);
    EXPECT_EQ(made.discards, 1U);
    EXPECT_EQ(made.reaps, per_stack(1U, 0U));
    EXPECT_EQ(device().stranded_reaps(), per_stack(1, 0));
    EXPECT_EQ(model().in_queued(), per_stack(0U, 1U)) << "over 0.1.12 the chunk was reaped and dropped";
    close(handle);
}

// The node driven by bare usbfs requests, as libusb 0.1 makes them, so that
// each step of a transfer shows what the kernel would answer.
class UsbfsRequestTest : public device_test_t {
protected:
    void SetUp() override {
        device_test_t::SetUp();
        fd_ = ::open(sim::usbfs::node_path(1, last_device_number_).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd_, 0);
        unsigned interface = 0;
        ASSERT_EQ(::ioctl(fd_, USBDEVFS_CLAIMINTERFACE, &interface), 0);
    }
    void TearDown() override {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        device_test_t::TearDown();
    }

    // 0 when the request succeeded, else its errno.
    int request(unsigned long number, void* arg) { return ::ioctl(fd_, number, arg) == 0 ? 0 : errno; }

    int submit_in() {
        *urb_ = {};
        urb_->type = USBDEVFS_URB_TYPE_BULK;
        urb_->endpoint = 0x81;
        urb_->buffer = buffer_.data();
        urb_->buffer_length = static_cast<int>(buffer_.size());
        return request(USBDEVFS_SUBMITURB, urb_.get());
    }
    // The errno of a reap, and which URB it gave back.
    using reaped_t = std::pair<int, void*>;
    reaped_t reap(unsigned long number) {
        void* reaped = nullptr;
        const int error = request(number, &reaped);
        return {error, reaped};
    }
    reaped_t own_urb() const { return {0, urb_.get()}; }
    sim::bytes_t received() const {
        return {buffer_.begin(), buffer_.begin() + std::max(urb_->actual_length, 0)};
    }

    int fd_ = -1;
    // On the heap: the struct ends in a flexible array.
    std::unique_ptr<usbdevfs_urb> urb_ = std::make_unique<usbdevfs_urb>();
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(16384);
};

// A discarded URB always comes back from the next reap: killed while it
// waited (-ENOENT, nothing moved), or, when the device had filled it
// already, complete, since the discard of a completed URB fails. libusb 0.1
// reaps so after a time-out and throws such bytes away: a real loss, which
// the node must show.
struct discard_case_t {
    const char* name;
    std::optional<sim::bytes_t> chunk;  // ready in the device before the discard
    int discard_errno;
    int status;
    sim::bytes_t received;
};

class DiscardTest : public UsbfsRequestTest, public ::testing::WithParamInterface<discard_case_t> {};

TEST_P(DiscardTest, TheNextReapGivesTheUrbBackAtOnce) {
    const discard_case_t& c = GetParam();
    if (c.chunk) {
        model().inject_in(*c.chunk);
    }
    ASSERT_EQ(submit_in(), 0);
    EXPECT_EQ(request(USBDEVFS_DISCARDURB, urb_.get()), c.discard_errno);
    EXPECT_EQ(reap(USBDEVFS_REAPURBNDELAY), own_urb());
    EXPECT_EQ(urb_->status, c.status);
    EXPECT_EQ(received(), c.received);
    EXPECT_EQ(reap(USBDEVFS_REAPURBNDELAY).first, EAGAIN);
    EXPECT_EQ(model().in_queued(), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Urbs, DiscardTest,
    ::testing::Values(discard_case_t{"StillWaiting", std::nullopt, 0, -ENOENT, {}},
                      discard_case_t{"FilledByTheDevice", sim::bytes_t{1, 2, 3}, EINVAL, 0, {1, 2, 3}}),
    case_names::by_row);

// The kernel wakes a poller the moment a URB completes. libusb 0.1 waits in
// select() for 1 ms at a time and, once its time-out has passed, polls one
// last time; a URB it finds complete then is lost and followed by a
// blocking reap with nothing to reap. So a node that turned writable only
// when next asked would make that happen to nearly everything that befalls
// a URB during a 1 ms read.
struct wake_case_t {
    const char* name;
    std::function<void(sim::device_model_t&)> after_submit;  // what befalls the waiting URB
    int status;
    sim::bytes_t received;
};

class PollWakeTest : public UsbfsRequestTest, public ::testing::WithParamInterface<wake_case_t> {};

TEST_P(PollWakeTest, NodeTurnsWritableWhenTheWaitingUrbCompletes) {
    const wake_case_t& c = GetParam();
    ASSERT_EQ(submit_in(), 0);
    c.after_submit(model());
    pollfd node{fd_, POLLOUT, 0};
    ASSERT_EQ(::poll(&node, 1, 5000), 1) << "the URB completed, but no poller was woken";
    EXPECT_EQ(reap(USBDEVFS_REAPURBNDELAY), own_urb()) << "writable before the URB completed";
    EXPECT_EQ(urb_->status, c.status);
    EXPECT_EQ(received(), c.received);
}

INSTANTIATE_TEST_SUITE_P(Urbs, PollWakeTest,
                         ::testing::Values(wake_case_t{"ChunkComesDueLater",
                                                       [](sim::device_model_t& model) {
                                                           model.inject_in({7, 8, 9}, 200ms);
                                                       },
                                                       0,
                                                       {7, 8, 9}},
                                           wake_case_t{"TransferFails",
                                                       [](sim::device_model_t& model) {
                                                           model.fail_in(sim::err_io, 1);
                                                       },
                                                       sim::err_io,
                                                       {}}),
                         case_names::by_row);

// libusb 0.1.12 reads in 16384-byte URBs and submits the next only after a
// full one; the node completes an IN URB with at most one transfer of the
// device, as a bus does. So an answer that fills its last URB exactly
// leaves the read waiting for a URB that gets nothing: the whole read times
// out, and what it had received is lost. libusb-1.0 beneath compat cuts the
// read as the node's capabilities say: on xHCI one URB takes it all; where
// the kernel refuses to say, it submits four URBs of 16 KiB at once, and an
// answer that fills some of them exactly waits for the next one, which gets
// nothing: the read returns its bytes at its time-out.
struct split_read_t {
    int result;
    uint64_t urbs;  // submitted
};

struct split_case_t {
    const char* name;
    size_t answer;  // bytes the device sends in one transfer
    std::optional<uint32_t> capabilities;
    split_read_t original;  // what a 65536-byte read does over libusb 0.1.12
    split_read_t compat;    // and over compat
};

class ReadSplitTest : public UsbfsNodeTest, public ::testing::WithParamInterface<split_case_t> {
protected:
    ReadSplitTest() : UsbfsNodeTest(sim::usbfs::device_options_t{.capabilities = GetParam().capabilities}) {}
};

TEST_P(ReadSplitTest, ReadsInUrbsOf16384Bytes) {
    const split_case_t& c = GetParam();
    struct usb_device* dev = find(0x0483, 0xF125);
    ASSERT_NE(dev, nullptr);
    usb_dev_handle* handle = usb_open(dev);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(usb_claim_interface(handle, 0), 0);
    model().inject_in(sim::bytes_t(c.answer, 0x5A));
    std::vector<char> buffer(65536);
    const sim::usbfs::ioctl_counts_t before = device().ioctl_counts();
    const split_read_t expected = per_stack(c.original, c.compat);
    EXPECT_EQ(usb_bulk_read(handle, 0x81, buffer.data(), static_cast<int>(buffer.size()), 200),
              expected.result);
    EXPECT_EQ((device().ioctl_counts() - before).submits, expected.urbs);
    EXPECT_EQ(model().in_queued(), 0U);
    usb_close(handle);
}

constexpr std::optional<uint32_t> xhci = sim::usbfs::capabilities::xhci;
constexpr std::optional<uint32_t> unsaid = std::nullopt;
constexpr int timed_out = -ETIMEDOUT;

INSTANTIATE_TEST_SUITE_P(
    Sizes, ReadSplitTest,
    ::testing::Values(split_case_t{"ShortOfOneUrb", 16383, xhci, {16383, 1}, {16383, 1}},
                      split_case_t{"OneFullUrb", 16384, xhci, {timed_out, 2}, {16384, 1}},
                      split_case_t{"OneUrbAndAByte", 16385, xhci, {16385, 2}, {16385, 1}},
                      split_case_t{"TwoFullUrbs", 32768, xhci, {timed_out, 3}, {32768, 1}},
                      split_case_t{"ShortOfOneUrbUnsaid", 16383, unsaid, {16383, 1}, {16383, 4}},
                      split_case_t{"OneFullUrbUnsaid", 16384, unsaid, {timed_out, 2}, {16384, 4}},
                      split_case_t{"OneUrbAndAByteUnsaid", 16385, unsaid, {16385, 2}, {16385, 4}},
                      split_case_t{"TwoFullUrbsUnsaid", 32768, unsaid, {timed_out, 3}, {32768, 4}}),
    case_names::by_row);

}  // namespace
