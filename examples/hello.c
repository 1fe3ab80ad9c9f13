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
    (void)ok;
    (void)frame;
    printf("answer to command 0x%04x: %u-byte frame, status 0x%02x\n", command, (unsigned)size,
           size > 8 ? frame[8] : 0);
    atomic_store(&answered, 1);
}

static void VELMO_CALL on_error(int32_t direction, int32_t code) {
    (void)direction;
    atomic_store(&failure, code);
}

int main(void) {
    printf("velmo_usb %d.%d.%d\n", VELMO_USB_VERSION_MAJOR, VELMO_USB_VERSION_MINOR, VELMO_USB_VERSION_PATCH);
    const int32_t opened = CreateDevice(on_response, on_error);
    if (opened != 0) {
        fprintf(stderr, "CreateDevice: %d (no device 0483:f125, or it may not be opened)\n", (int)opened);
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
        fprintf(stderr, "no answer (error %d)\n", atomic_load(&failure));
        return 75;
    }
    return 0;
}
