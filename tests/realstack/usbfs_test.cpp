// The emulated usbfs node as libusb 0.1 itself sees it, without the library.
#include <usb.h>

#include <cerrno>
#include <string>

#include "gtest/gtest.h"
#include "realstack_fixture.h"

namespace {

class usbfs_node_test : public device_test_t {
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

TEST_F(usbfs_node_test, DescriptorsShowOneConfigurationWithBothBulkEndpoints) {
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

TEST_F(usbfs_node_test, BulkWriteReachesTheModelAndItsAnswerComesBack) {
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
TEST_F(usbfs_node_test, FailedInTransferReadsAsNothingAtOnce) {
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

}  // namespace
