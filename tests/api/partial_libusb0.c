/* SPDX-License-Identifier: MIT */
/* A libusb0.dll that has only some of the functions velmo_usb.dll needs. */
__declspec(dllexport) void usb_init(void) {}

__declspec(dllexport) int usb_find_busses(void) { return 0; }

__declspec(dllexport) int usb_find_devices(void) { return 0; }
