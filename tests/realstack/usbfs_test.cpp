// The emulated usbfs node as libusb 0.1 itself sees it, without the library.
#include <usb.h>

#include <cerrno>
#include <string>
#include <vector>

#include "case_name.h"
#include "gtest/gtest.h"
#include "realstack_fixture.h"

namespace {

class UsbfsNodeTest : public device_test_t {
protected:
    struct usb_device* find(uint16_t vendor, uint16_t product) {
        usb_init();
        usb_find_busses();
        usb_find_devices();
        for (struct usb_bus* bus = usb_get_busses(); bus != nullptr; bus = bus->next) {
            for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
                if (dev->descriptor.idVendor == vendor && dev->descriptor.idProduct == product &&
                    std::stoi(dev->filename) == last_device_number_) {
                    return dev;
                }
            }
        }
        return nullptr;
    }

    // The device opened, configuration 1 set and interface 0 claimed.
    usb_dev_handle* open_claimed() {
        struct usb_device* dev = find(0x0483, 0xF125);
        usb_dev_handle* handle = dev == nullptr ? nullptr : usb_open(dev);
        if (handle != nullptr &&
            (usb_set_configuration(handle, 1) != 0 || usb_claim_interface(handle, 0) != 0)) {
            usb_close(handle);
            return nullptr;
        }
        return handle;
    }

    void close(usb_dev_handle* handle) {
        EXPECT_EQ(usb_release_interface(handle, 0), 0);
        usb_close(handle);
        EXPECT_TRUE(eventually([&] { return device().open_files() == 0; }));
    }
};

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

// The kernel completes a bulk URB that fails (a stall, a bus error) with
// that status, and reaps it like any other. libusb 0.1.12 looks only at
// the length moved: the read returns 0 bytes at once and reports nothing,
// and what the device holds waits for the next read.
TEST_F(UsbfsNodeTest, FailedInTransferReadsAsNothingAtOnce) {
    usb_dev_handle* handle = open_claimed();
    ASSERT_NE(handle, nullptr);
    model().inject_in({0x01, 0x02, 0x03});
    model().fail_in(sim::err_io, 1);
    const sim::usbfs::ioctl_counts_t before = device().ioctl_counts();
    char in[64];
    EXPECT_EQ(usb_bulk_read(handle, 0x81, in, sizeof in, 1000), 0);
    const sim::usbfs::ioctl_counts_t made = device().ioctl_counts() - before;
    EXPECT_EQ(made.submits, 1U);
    EXPECT_EQ(made.discards, 0U) << "the failed URB was never reaped, so libusb waited out its time-out";
    EXPECT_EQ(device().stranded_reaps(), 0);
    EXPECT_EQ(usb_bulk_read(handle, 0x81, in, sizeof in, 1000), 3);
    close(handle);
}

// libusb 0.1.12 reads in 16384-byte URBs and submits the next only after a
// full one; the node completes an IN URB with at most one transfer of the
// device, as a bus does. So an answer that fills its last URB exactly
// leaves the read waiting for a URB that gets nothing: the whole read times
// out, and what it had received is lost.
struct split_case_t {
    const char* name;
    size_t answer;  // bytes the device sends in one transfer
    int result;     // what a 65536-byte read returns
};

using case_names::PrintTo;

class ReadSplitTest : public UsbfsNodeTest, public ::testing::WithParamInterface<split_case_t> {};

TEST_P(ReadSplitTest, ReadsInUrbsOf16384Bytes) {
    const split_case_t& c = GetParam();
    struct usb_device* dev = find(0x0483, 0xF125);
    ASSERT_NE(dev, nullptr);
    usb_dev_handle* handle = usb_open(dev);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(usb_claim_interface(handle, 0), 0);
    model().inject_in(sim::bytes_t(c.answer, 0x5A));
    std::vector<char> buffer(65536);
    EXPECT_EQ(usb_bulk_read(handle, 0x81, buffer.data(), static_cast<int>(buffer.size()), 200), c.result);
    EXPECT_EQ(model().in_queued(), 0U);
    usb_close(handle);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReadSplitTest,
                         ::testing::Values(split_case_t{"ShortOfOneUrb", 16383, 16383},
                                           split_case_t{"OneFullUrb", 16384, -ETIMEDOUT},
                                           split_case_t{"OneUrbAndAByte", 16385, 16385},
                                           split_case_t{"TwoFullUrbs", 32768, -ETIMEDOUT}),
                         case_names::by_row);

}  // namespace
