// Large buffers as trains of 1024-byte block frames through the request
// queue: whole images, and firmware loaded from Intel HEX text. A train is
// queued whole or not at all, and nothing falls between its blocks.
#pragma once

#include <cstdint>

namespace velmo {

inline constexpr uint32_t block_size = 1024;

inline constexpr uint16_t IMAGE_BLOCK_FIRST = 0x00D1;
inline constexpr uint16_t IMAGE_BLOCK_MIDDLE = 0x00D2;
inline constexpr uint16_t IMAGE_BLOCK_LAST = 0x00D3;
inline constexpr uint16_t FIRMWARE_BLOCK_FIRST = 0x00C1;
inline constexpr uint16_t FIRMWARE_BLOCK_MIDDLE = 0x00C2;
inline constexpr uint16_t FIRMWARE_BLOCK_LAST = 0x00C3;

// Queues source as blocks coded first / middle... / last, a train of one
// block coded lone. 0, or ERR_QUEUE_FULL with nothing queued. Length 0
// queues nothing.
int32_t queue_block_frames(const uint8_t* source, uint32_t length, uint16_t first, uint16_t middle,
                           uint16_t last, uint16_t lone);

// SetImageFull once the connection test has passed.
int32_t queue_image(const uint8_t* image, uint32_t size);

// SetFirmware once the connection test has passed: loads text straight into
// staging (131072 bytes, rewritten whole) and queues the image from offset
// 0 to the end of its data. 0 (also for text holding no data),
// ERR_FIRMWARE_INVALID or ERR_QUEUE_FULL; nothing is queued on any failure.
int32_t upload_firmware(uint8_t* staging, const char* text, uint32_t length);

}  // namespace velmo
