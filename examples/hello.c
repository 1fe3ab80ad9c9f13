/* SPDX-License-Identifier: MIT */
/*
 * The smallest host: open the connection, send one command, print the
 * answer that comes through the response callback, close.
 *
 *   cc hello.c $(pkg-config --cflags --libs velmo_usb) -o hello
 */
#define _POSIX_C_SOURCE 200809L /* nanosleep */

#include <stdatomic.h>
#include <stdio.h>
#include <time.h>
#include <velmo_usb.h>

static atomic_int answered;
static atomic_int failure;

/* Both callbacks run on the library's receive thread. */
static void VELMO_CALL on_response(uint16_t command, uint8_t ok, const uint8_t* frame, uint32_t size) {
    const uint8_t* data = velmo_answer_data(frame, size);
    const uint32_t count = velmo_answer_data_size(frame, size);
    uint32_t i;
    (void)ok;
    printf("answer to command 0x%04x: status 0x%02x (%s), %u data bytes:", command,
           velmo_answer_status(frame, size), velmo_answer_accepted(frame, size) ? "accepted" : "refused",
           (unsigned)count);
    for (i = 0; i < count; ++i) {
        printf(" %02x", data[i]);
    }
    printf("\n");
    atomic_store(&answered, 1);
}

/* Codes the header names, and libusb's others by number. */
static const char* name_of(int32_t code) {
    const char* name = velmo_result_name(code);
    return name != NULL ? name : "a code of libusb";
}

static void VELMO_CALL on_error(int32_t direction, int32_t code) {
    (void)direction;
    atomic_store(&failure, code);
}

int main(void) {
    printf("velmo_usb %d.%d.%d\n", VELMO_USB_VERSION_MAJOR, VELMO_USB_VERSION_MINOR, VELMO_USB_VERSION_PATCH);
    const int32_t opened = CreateDevice(on_response, on_error);
    if (opened != 0) {
        fprintf(stderr, "CreateDevice: %d, %s\n", (int)opened, name_of(opened));
        return 69;
    }
    const uint8_t payload[] = {'h', 'i'};
    SendCommand(0x0042, payload, sizeof payload);
    /* The library sends again every 500 ms without limit: the host bounds
       the wait. */
    const struct timespec step = {0, 10 * 1000 * 1000};
    for (int i = 0; i < 500 && !atomic_load(&answered) && atomic_load(&failure) == 0; ++i) {
        nanosleep(&step, NULL);
    }
    DestroyDevice();
    if (!atomic_load(&answered)) {
        const int32_t code = atomic_load(&failure);
        fprintf(stderr, "no answer (%d, %s)\n", (int)code, code == 0 ? "none came" : name_of(code));
        return 75;
    }
    return 0;
}
