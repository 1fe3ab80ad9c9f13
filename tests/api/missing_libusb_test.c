/* SPDX-License-Identifier: MIT */
/* A host whose velmo_usb.dll finds no usable libusb0.dll: none at all, or
   one that lacks functions. CreateDevice then says the device was not
   found, every time, and leaves no connection behind. Runs from a folder
   that holds velmo_usb.dll and no libusb0.dll, or the partial one. */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>

typedef int32_t(__stdcall* create_device_fn_t)(void* response_callback, void* error_callback);
typedef void(__stdcall* destroy_device_fn_t)(void);
typedef int32_t(__stdcall* send_command_fn_t)(int32_t command, const uint8_t* data, uint32_t length);

static int failures = 0;

static void expect(const char* what, int32_t actual, int32_t expected) {
    if (actual != expected) {
        fprintf(stderr, "%s: %d, expected %d\n", what, (int)actual, (int)expected);
        ++failures;
    }
}

int main(void) {
    HMODULE dll = LoadLibraryA("velmo_usb.dll");
    if (dll == NULL) {
        fprintf(stderr, "velmo_usb.dll did not load: error %lu\n", GetLastError());
        return 1;
    }
    create_device_fn_t create_device =
        (create_device_fn_t)(void (*)(void))GetProcAddress(dll, "CreateDevice");
    destroy_device_fn_t destroy_device =
        (destroy_device_fn_t)(void (*)(void))GetProcAddress(dll, "DestroyDevice");
    send_command_fn_t send_command = (send_command_fn_t)(void (*)(void))GetProcAddress(dll, "SendCommand");
    if (create_device == NULL || destroy_device == NULL || send_command == NULL) {
        fprintf(stderr, "an export is missing\n");
        return 1;
    }
    expect("CreateDevice", create_device(NULL, NULL), -101);
    expect("SendCommand after it", send_command(0x0102, NULL, 0), -105);
    expect("CreateDevice again", create_device(NULL, NULL), -101);
    destroy_device();
    FreeLibrary(dll);
    return failures == 0 ? 0 : 1;
}
