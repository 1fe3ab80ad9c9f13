// SPDX-License-Identifier: MIT
#include "transfer/transfer.h"

#include <algorithm>

#include "transfer/hex_image.h"
#include "velmo_usb.h"

namespace velmo {

static_assert(firmware_size == hex_image_t::image_size);

int32_t queue_block_frames(const uint8_t* source, uint32_t length, const block_codes_t& codes,
                           request_queue_t& queue) {
    const uint32_t count = length / block_size + (length % block_size != 0 ? 1U : 0U);
    if (count == 0) {
        return 0;
    }
    // Encodes each block straight into its claimed slot, outside the
    // queue's mutex, and touches nothing else.
    auto fill = [&](uint32_t index, request_record_t& slot) noexcept {
        const uint32_t position = index * block_size;
        uint16_t code = codes.middle;
        if (count == 1) {
            code = codes.lone;
        } else if (index == 0) {
            code = codes.first;
        } else if (index == count - 1) {
            code = codes.last;
        }
        make_request(slot, code, source + position, std::min(block_size, length - position));
    };
    return queue.push_all(count, fill) ? 0 : ERR_QUEUE_FULL;
}

int32_t queue_image(const uint8_t* image, uint32_t size, request_queue_t& queue) {
    return queue_block_frames(image, size, image_block_codes, queue);
}

namespace {
// Not in the engine: only SetFirmware uses it, never an engine thread.
uint8_t staging_area[firmware_size];
}  // namespace

uint8_t* firmware_staging() noexcept { return staging_area; }

int32_t upload_firmware(uint8_t* staging, const char* text, uint32_t length, request_queue_t& queue) {
    hex_image_t hex(staging);
    if (!hex.load(text, length)) {
        return ERR_FIRMWARE_INVALID;
    }
    // From offset 0 even when the data start higher: block frames carry no
    // address, so the device can place a byte only by its position in the
    // train.
    return queue_block_frames(staging, hex.extent_end(), firmware_block_codes, queue);
}

}  // namespace velmo
