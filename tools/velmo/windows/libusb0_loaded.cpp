// SPDX-License-Identifier: MIT
// velmo.exe's libusb 0.1: libusb0.dll, loaded when the tool first looks at
// the bus, as the library loads it when it opens the device. Where the DLL
// is missing, or does not see the device because another driver holds it,
// the tool says what to install or bind instead of "no device".
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which they need.
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "exit_codes.h"
#include "usb.h"
#include "usb/device.h"
#include "usb/platform.h"

namespace velmo::tool {
namespace {

// Loaded once, never freed: the tool's last look at the bus may come as
// static objects end.
const libusb01_functions_t& libusb0() {
    static auto* library = new libusb01_t;
    if (!library->load()) {
        throw failure_t{exit_no_device,
                        "libusb0.dll cannot be loaded: install the libusb-win32 driver package, which puts "
                        "libusb0.dll into the Windows system folder and libusb0.sys under the device"};
    }
    return library->functions();
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string registry_text(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property) {
    char text[1024] = {};
    if (SetupDiGetDeviceRegistryPropertyA(set, &info, property, nullptr, reinterpret_cast<BYTE*>(text),
                                          sizeof text - 2, nullptr) == 0) {
        return {};
    }
    // A list of strings, each ended by a zero, the list by another: joined.
    std::string joined;
    for (const char* at = text; *at != '\0'; at += std::char_traits<char>::length(at) + 1) {
        joined += std::string(at) + " ";
    }
    return joined;
}

// The driver service of a device 0483:F125 that is plugged in, when it is
// not libusb-win32's; empty when there is none such.
std::string other_driver() {
    char hardware_id[40];
    std::snprintf(hardware_id, sizeof hardware_id, "USB\\VID_%04X&PID_%04X", device_vendor_id,
                  device_product_id);
    const HDEVINFO set = SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) {
        return {};
    }
    std::string found;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    for (DWORD i = 0; found.empty() && SetupDiEnumDeviceInfo(set, i, &info) != 0; ++i) {
        if (upper(registry_text(set, info, SPDRP_HARDWAREID)).find(hardware_id) == std::string::npos) {
            continue;
        }
        std::string service = registry_text(set, info, SPDRP_SERVICE);
        while (!service.empty() && service.back() == ' ') {
            service.pop_back();
        }
        if (upper(service) != "LIBUSB0") {
            found = service.empty() ? "no driver" : "the driver " + service;
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

bool lists_the_device(usb_bus* busses) {
    for (usb_bus* bus = busses; bus != nullptr; bus = bus->next) {
        for (usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
            if (dev->descriptor.idVendor == device_vendor_id &&
                dev->descriptor.idProduct == device_product_id) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace
}  // namespace velmo::tool

using velmo::tool::libusb0;

extern "C" {

void __cdecl usb_init(void) { libusb0().init(); }
int __cdecl usb_find_busses(void) { return libusb0().find_busses(); }
int __cdecl usb_find_devices(void) { return libusb0().find_devices(); }

usb_bus* __cdecl usb_get_busses(void) {
    usb_bus* busses = libusb0().get_busses();
    if (!velmo::tool::lists_the_device(busses)) {
        if (const std::string driver = velmo::tool::other_driver(); !driver.empty()) {
            throw velmo::tool::failure_t{
                velmo::tool::exit_no_device,
                "0483:f125 is plugged in but has " + driver +
                    ", so libusb0.dll cannot see it: bind it to libusb-win32 (libusb0.sys) with an INF "
                    "for 0483:F125 (the driver package's inf-wizard makes one) or add libusb0.sys as its "
                    "filter driver, then plug it in again"};
        }
    }
    return busses;
}

usb_dev_handle* __cdecl usb_open(usb_device* dev) { return libusb0().open(dev); }
int __cdecl usb_close(usb_dev_handle* dev) { return libusb0().close(dev); }
int __cdecl usb_claim_interface(usb_dev_handle* dev, int interface_number) {
    return libusb0().claim_interface(dev, interface_number);
}
int __cdecl usb_release_interface(usb_dev_handle* dev, int interface_number) {
    return libusb0().release_interface(dev, interface_number);
}

int __cdecl usb_get_string_simple(usb_dev_handle* dev, int index, char* buf, size_t buflen) {
    return libusb0().get_string_simple(dev, index, buf, buflen);
}
}  // extern "C"
