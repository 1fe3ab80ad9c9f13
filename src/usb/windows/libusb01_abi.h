// SPDX-License-Identifier: MIT
// libusb 0.1's interface as libusb0.dll has it on 32-bit Windows, declared
// here because no header of it is at hand: cdecl functions, structures
// packed to single bytes, path arrays of 512 characters. Only what the
// device, and the stand-in DLL that plays libusb0.dll in tests, need.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t libusb01_path_max = 512;

struct usb_bus;
struct usb_config_descriptor;  // never read here
struct usb_dev_handle;         // the DLL's own

#pragma pack(push, 1)

// The standard 18-byte USB device descriptor.
struct usb_device_descriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t bcdUSB;
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bMaxPacketSize0;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint8_t iManufacturer;
    uint8_t iProduct;
    uint8_t iSerialNumber;
    uint8_t bNumConfigurations;
};

struct usb_device {
    usb_device* next;
    usb_device* prev;
    char filename[libusb01_path_max];
    usb_bus* bus;
    usb_device_descriptor descriptor;
    usb_config_descriptor* config;
    void* dev;
    uint8_t devnum;
    uint8_t num_children;
    usb_device** children;
};

struct usb_bus {
    usb_bus* next;
    usb_bus* prev;
    char dirname[libusb01_path_max];
    usb_device* devices;
    unsigned long location;
    usb_device* root_dev;
};

#pragma pack(pop)

// The offsets the DLL's i686 build has; the ids are all the device reads.
static_assert(sizeof(usb_device_descriptor) == 18);
static_assert(offsetof(usb_bus, devices) == 520);
static_assert(offsetof(usb_device, descriptor) == 524);
static_assert(offsetof(usb_device, descriptor) + offsetof(usb_device_descriptor, idVendor) == 532);
static_assert(offsetof(usb_device, descriptor) + offsetof(usb_device_descriptor, idProduct) == 534);

// The DLL declares the buffer of a write as char*; it never writes through
// it, and the calling sequence is the same, so it is const here as on Linux.
extern "C" {
void __cdecl usb_init(void);
int __cdecl usb_find_busses(void);
int __cdecl usb_find_devices(void);
usb_bus* __cdecl usb_get_busses(void);
usb_dev_handle* __cdecl usb_open(usb_device* dev);
int __cdecl usb_close(usb_dev_handle* dev);
int __cdecl usb_set_configuration(usb_dev_handle* dev, int configuration);
int __cdecl usb_claim_interface(usb_dev_handle* dev, int interface_number);
int __cdecl usb_release_interface(usb_dev_handle* dev, int interface_number);
int __cdecl usb_bulk_write(usb_dev_handle* dev, int ep, const char* bytes, int size, int timeout);
int __cdecl usb_bulk_read(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout);
int __cdecl usb_get_string_simple(usb_dev_handle* dev, int index, char* buf, size_t buflen);
}
