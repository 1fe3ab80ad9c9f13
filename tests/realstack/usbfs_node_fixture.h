// SPDX-License-Identifier: MIT
// A device opened through libusb 0.1 itself, without the library.
#pragma once

#include <usb.h>

#include <string>

#include "realstack_fixture.h"

// Picks the test's own device out of those libusb 0.1 lists, opens and claims it, and gives it
// back at the end. open_claimed() goes through find() and yields null when a step fails; a handle
// it does return must go to close(), which also waits until the device has no open files.
class UsbfsNodeTest : public device_test_t {
protected:
    using device_test_t::device_test_t;

    struct usb_device* find(uint16_t vendor, uint16_t product) {
        usb_init();
        usb_find_busses();
        usb_find_devices();
        for (struct usb_bus* bus = usb_get_busses(); bus != nullptr; bus = bus->next) {
            for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
                // The ids alone could fit another device on the bus, so the file name must fit
                // too, read as a decimal number: "007" is 7.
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
