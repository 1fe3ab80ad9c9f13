#include "transfer/transfer.h"

#include <algorithm>

#include "protocol/request_queue.h"
#include "transfer/hex_image.h"
#include "velmo_usb.h"

namespace velmo {

int32_t queue_block_frames(const uint8_t* source, uint32_t length, uint16_t first, uint16_t middle,
                           uint16_t last, uint16_t lone) {
    const uint32_t count = length / block_size + (length % block_size != 0 ? 1U : 0U);
    if (count == 0) {
        return 0;
    }
    // Encodes each block straight into its claimed slot, outside the
    // queue's mutex, and touches nothing else.
    auto fill = [&](uint32_t index, request_record_t& slot) noexcept {
        const uint32_t position = index * block_size;
        uint16_t code = middle;
        if (count == 1) {
            code = lone;
        } else if (index == 0) {
            code = first;
        } else if (index == count - 1) {
            code = last;
        }
        make_request(slot, code, source + position, std::min(block_size, length - position));
    };
    return request_queue().push_all(count, fill) ? 0 : ERR_QUEUE_FULL;
}

int32_t queue_image(const uint8_t* image, uint32_t size) {
    return queue_block_frames(image, size, IMAGE_BLOCK_FIRST, IMAGE_BLOCK_MIDDLE, IMAGE_BLOCK_LAST,
                              IMAGE_BLOCK_LAST);
}

int32_t upload_firmware(uint8_t* staging, const char* text, uint32_t length) {
    hex_image_t hex(staging);
    if (!hex.load(text, length)) {
        return ERR_FIRMWARE_INVALID;
    }
    // From offset 0 even when the data start higher: block frames carry no
    // address, so the device can place a byte only by its position in the
    // train.
    return queue_block_frames(staging, hex.extent_end(), FIRMWARE_BLOCK_FIRST, FIRMWARE_BLOCK_MIDDLE,
                              FIRMWARE_BLOCK_LAST, FIRMWARE_BLOCK_FIRST);
}

}  // namespace velmo
