/* SPDX-License-Identifier: MIT */
/* The public header as a C11 program sees it: every export called through
   C linkage, the callbacks typed as the header declares them. The simulated
   device is linked first, so CreateDevice finds its default device. */
#include <stdio.h>

#include "velmo_usb.h"

static void VELMO_CALL on_response(uint16_t command, uint8_t ok, const uint8_t* frame, uint32_t size) {
    (void)command;
    (void)ok;
    (void)frame;
    (void)size;
}

static void VELMO_CALL on_error(int32_t direction, int32_t code) {
    (void)direction;
    (void)code;
}

static int failures = 0;

static void expect(const char* what, int32_t actual, int32_t expected) {
    if (actual != expected) {
        fprintf(stderr, "%s: %d, expected %d\n", what, (int)actual, (int)expected);
        ++failures;
    }
}

int main(void) {
    static const char hex[] = ":0100000055AA\n:00000001FF\n";
    uint8_t bytes[64] = {0};
    response_callback_t response = on_response;
    error_callback_t error = on_error;

    DestroyDevice();
    expect("SendCommand", SendCommand(0x0102, bytes, 1), ERR_NO_DEVICE);
    expect("SetImageFull", SetImageFull(bytes, sizeof bytes), ERR_NO_DEVICE);
    expect("SetFirmware", SetFirmware(hex, sizeof hex - 1), ERR_NO_DEVICE);
    expect("SetData", SetData(bytes, 1), ERR_NO_DEVICE);
    expect("GetData", GetData(bytes, sizeof bytes), ERR_NO_DEVICE);

    expect("CreateDevice", CreateDevice(response, error), 0);
    expect("SendCommand connected", SendCommand(0x0102, bytes, 1), 0);
    expect("SetData connected", SetData(bytes, 32), 32);
    DestroyDevice();
    expect("SetData after DestroyDevice", SetData(bytes, 1), ERR_NO_DEVICE);
    return failures == 0 ? 0 : 1;
}
