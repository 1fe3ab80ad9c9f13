// SPDX-License-Identifier: MIT
// Large buffers as trains of 1024-byte block frames through the request
// queue: whole images, and firmware loaded from Intel HEX text. A train is
// queued whole or not at all, and nothing falls between its blocks.
#pragma once

#include <cstdint>

#include "protocol/request_queue.h"

namespace velmo {

inline constexpr uint32_t block_size = 1024;
// The staging area of SetFirmware: the largest image a HEX text loads into.
inline constexpr uint32_t firmware_size = 131072;

inline constexpr uint16_t IMAGE_BLOCK_FIRST = 0x00D1;
inline constexpr uint16_t IMAGE_BLOCK_MIDDLE = 0x00D2;
inline constexpr uint16_t IMAGE_BLOCK_LAST = 0x00D3;
inline constexpr uint16_t FIRMWARE_BLOCK_FIRST = 0x00C1;
inline constexpr uint16_t FIRMWARE_BLOCK_MIDDLE = 0x00C2;
inline constexpr uint16_t FIRMWARE_BLOCK_LAST = 0x00C3;

// The command words of a train's blocks: first / middle... / last, and lone
// for a train of one block.
struct block_codes_t {
    uint16_t first;
    uint16_t middle;
    uint16_t last;
    uint16_t lone;
};

inline constexpr block_codes_t image_block_codes{.first = IMAGE_BLOCK_FIRST,
                                                 .middle = IMAGE_BLOCK_MIDDLE,
                                                 .last = IMAGE_BLOCK_LAST,
                                                 .lone = IMAGE_BLOCK_LAST};
inline constexpr block_codes_t firmware_block_codes{.first = FIRMWARE_BLOCK_FIRST,
                                                    .middle = FIRMWARE_BLOCK_MIDDLE,
                                                    .last = FIRMWARE_BLOCK_LAST,
                                                    .lone = FIRMWARE_BLOCK_FIRST};

// Queues source as blocks coded by codes. 0, or ERR_QUEUE_FULL with nothing
// queued. Length 0 queues nothing.
int32_t queue_block_frames(const uint8_t* source, uint32_t length, const block_codes_t& codes,
                           request_queue_t& queue);

// SetImageFull once the connection test has passed.
int32_t queue_image(const uint8_t* image, uint32_t size, request_queue_t& queue);

// Where SetFirmware loads its text: firmware_size bytes of static storage,
// for one SetFirmware at a time (the host's contract).
uint8_t* firmware_staging() noexcept;

// SetFirmware once the connection test has passed: loads text straight into
// staging (firmware_size bytes, rewritten whole) and queues the image from
// offset 0 to the end of its data. 0 (also for text holding no data),
// ERR_FIRMWARE_INVALID or ERR_QUEUE_FULL; nothing is queued on any failure.
int32_t upload_firmware(uint8_t* staging, const char* text, uint32_t length, request_queue_t& queue);

}  // namespace velmo
