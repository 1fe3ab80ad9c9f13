// SPDX-License-Identifier: MIT
// Whose traffic a capture holds: the device descriptor as libusb 0.1 read
// it from the bus, and the configuration the library relies on.
#include <usb.h>

#include <cstdlib>

#include "capture.h"

namespace velmo::tool {
namespace {

// Builds the identity that heads a capture: bus number, address and the two descriptors of the
// first matching device on the bus. find_identity searches through libusb 0.1 and hands what it
// finds to device_descriptor and config_descriptor, which lay the fields out as the bytes of a USB
// descriptor. Both fill in fixed values for what is not known, so a bus without the device still
// gives a complete identity. No device is opened here: the fields come from what libusb holds
// after its search.
constexpr uint16_t vendor_id = 0x0483;
constexpr uint16_t product_id = 0xF125;
constexpr uint8_t endpoint_out = 0x03;
constexpr uint8_t endpoint_in = 0x81;
constexpr uint8_t vendor_class = 0xFF;
constexpr uint16_t full_speed_packet = 64;

// With high, splits a number into the order USB descriptors use, low byte first: 0x0200 becomes 00
// 02.
uint8_t low(uint16_t value) { return static_cast<uint8_t>(value); }
uint8_t high(uint16_t value) { return static_cast<uint8_t>(value >> 8); }

bytes_t device_descriptor(const struct usb_device_descriptor& d) {
    // A zero here means that libusb has no value; the all-zero descriptor find_identity passes
    // when it finds no device thus still gives USB 2.0 and a 64-byte packet.
    const uint16_t usb_version = d.bcdUSB != 0 ? d.bcdUSB : 0x0200;
    // The first byte is the descriptor's own length, so it must equal the number of bytes listed:
    // 18.
    return {18,
            0x01,
            low(usb_version),
            high(usb_version),
            d.bDeviceClass,
            d.bDeviceSubClass,
            d.bDeviceProtocol,
            d.bMaxPacketSize0 != 0 ? d.bMaxPacketSize0 : uint8_t{64},
            low(vendor_id),
            high(vendor_id),
            low(product_id),
            high(product_id),
            low(d.bcdDevice),
            high(d.bcdDevice),
            d.iManufacturer,
            d.iProduct,
            d.iSerialNumber,
            1};
}

// Configuration 1 with interface 0 and its two bulk endpoints, the class and
// packet sizes as the device tells them where libusb read them.
bytes_t config_descriptor(const struct usb_device* dev) {
    // These defaults stand when dev is null or libusb holds no configuration for it.
    uint8_t interface_class = vendor_class;
    uint8_t interface_subclass = 0;
    uint8_t interface_protocol = 0;
    uint16_t packet_out = full_speed_packet;
    uint16_t packet_in = full_speed_packet;
    // Tested from the outside in, as each pointer is reached through the one before. Only the
    // first altsetting of the first interface is looked at.
    if (dev != nullptr && dev->config != nullptr && dev->config->interface != nullptr &&
        dev->config->interface->altsetting != nullptr) {
        const struct usb_interface_descriptor& alt = *dev->config->interface->altsetting;
        interface_class = alt.bInterfaceClass;
        interface_subclass = alt.bInterfaceSubClass;
        interface_protocol = alt.bInterfaceProtocol;
        // The size goes to packet_in for address 0x81 and to packet_out for any other address.
        for (int i = 0; alt.endpoint != nullptr && i < alt.bNumEndpoints; ++i) {
            const struct usb_endpoint_descriptor& ep = alt.endpoint[i];
            (ep.bEndpointAddress == endpoint_in ? packet_in : packet_out) = ep.wMaxPacketSize;
        }
    }
    // The total of 32 is the sum of the parts, 9 + 9 + 7 + 7; adding a descriptor means changing
    // it, and the endpoint count for another endpoint.
    return {// configuration 1: 32 bytes in all, one interface, bus-powered
            9, 0x02, 32, 0, 1, 1, 0, 0x80, 50,
            // interface 0, two endpoints
            9, 0x04, 0, 0, 2, interface_class, interface_subclass, interface_protocol, 0,
            // the bulk endpoints
            7, 0x05, endpoint_out, 0x02, low(packet_out), high(packet_out), 0,  //
            7, 0x05, endpoint_in, 0x02, low(packet_in), high(packet_in), 0};
}

}  // namespace

device_identity_t find_identity() {
    usb_init();
    usb_find_busses();
    usb_find_devices();
    device_identity_t identity;
    for (struct usb_bus* bus = usb_get_busses(); bus != nullptr; bus = bus->next) {
        for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
            if (dev->descriptor.idVendor == vendor_id && dev->descriptor.idProduct == product_id) {
                identity.bus = static_cast<uint16_t>(std::atoi(bus->dirname));
                // The file name stands in where libusb gave no device number; the address field
                // keeps the low 8 bits.
                identity.address =
                    static_cast<uint8_t>(dev->devnum != 0 ? dev->devnum : std::atoi(dev->filename));
                identity.device_descriptor = device_descriptor(dev->descriptor);
                identity.config_descriptor = config_descriptor(dev);
                return identity;
            }
        }
    }
    // No match on any bus: bus and address keep their initial 1.
    identity.device_descriptor = device_descriptor(usb_device_descriptor{});
    identity.config_descriptor = config_descriptor(nullptr);
    return identity;
}

}  // namespace velmo::tool
