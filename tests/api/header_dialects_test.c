/* SPDX-License-Identifier: MIT */
/* The header's helpers as hosts in older dialects compile them: built as
   C90, C99 and C++98 (and warnings as errors in CI). Reads one answer frame
   and one code; needs no library. */
#include <stdio.h>
#include <string.h>

#include "velmo_usb.h"

int main(void) {
    /* Command 0x0042, status 0x01, data 0A 0B; the checksum is not checked. */
    static const uint8_t frame[] = {0x1B, 0xFD, 0x05, 0x00, 0x00, 0x00, 0x42,
                                    0x00, 0x01, 0x0A, 0x0B, 0x00, 0x00};
    const uint32_t size = (uint32_t)sizeof frame;
    const uint8_t* data = velmo_answer_data(frame, size);
    int failures = 0;

    if (velmo_answer_status(frame, size) != 0x01 || !velmo_answer_accepted(frame, size)) {
        ++failures;
    }
    if (velmo_answer_data_size(frame, size) != 2 || data == NULL || data[0] != 0x0A || data[1] != 0x0B) {
        ++failures;
    }
    if (strcmp(velmo_result_name(ERR_QUEUE_FULL), "ERR_QUEUE_FULL") != 0 ||
        strcmp(velmo_result_text(ERR_QUEUE_FULL), "the request queue is full") != 0) {
        ++failures;
    }
    if (VELMO_USB_VERSION < VELMO_USB_MAKE_VERSION(0, 1, 0)) {
        ++failures;
    }
    if (failures != 0) {
        fprintf(stderr, "%d helper checks failed\n", failures);
    }
    return failures == 0 ? 0 : 1;
}
