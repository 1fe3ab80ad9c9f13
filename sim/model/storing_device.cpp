// SPDX-License-Identifier: MIT
#include "sim/model/storing_device.h"

#include <utility>

namespace sim {
namespace {

// Answers request frames as a device that echoes payloads and takes blocks, bends the answers by a
// fault plan, and rebuilds the image and firmware from the blocks. Under one mutex, answer()
// counts the arrival, then tries refusal, silence and corruption in that order; only a request
// that passes all three is stored and counted as completed. acknowledged() enters the same store()
// path without building a response.
bool every(int n, uint64_t count) { return n > 0 && count % static_cast<uint64_t>(n) == 0; }

bool is_block(uint16_t command) {
    return (command >= 0xC1 && command <= 0xC3) || (command >= 0xD1 && command <= 0xD3);
}

}  // namespace

std::vector<bytes_t> storing_device_t::answer(const received_frame_t& request) {
    const std::lock_guard lock(mutex_);
    ++arrivals_;
    const uint16_t command = request.command;
    // refuse is compared with the number the next completed request would get. A refusal leaves
    // completed_ alone, so with refuse at 3 two requests pass and the next one is turned down.
    if (!request.checksum_ok || plan_.refuse == static_cast<int>(completed_ + 1) ||
        every(plan_.reject, arrivals_)) {
        return {make_response(command, 0x00)};
    }
    if (every(plan_.silence, arrivals_)) {
        return {};
    }
    bytes_t response =
        make_response(command, 0x01, is_block(command) ? std::span<const uint8_t>{} : request.payload());
    if (every(plan_.corrupt, arrivals_)) {
        response.back() ^= 0xFF;
        return {std::move(response)};
    }
    store(command, request.payload());
    ++completed_;
    if (every(plan_.junk, arrivals_)) {
        // The junk goes out as a transfer of its own. It holds 0x1B and 0xFD but never side by
        // side in that order, so no sync pair starts inside it.
        return {bytes_t{0x00, 0x1B, 0x55, 0xFD, 0x1B}, std::move(response)};
    }
    return {std::move(response)};
}

void storing_device_t::acknowledged(const received_frame_t& request) {
    const std::lock_guard lock(mutex_);
    store(request.command, request.payload());
    ++completed_;
}

rebuilt_t storing_device_t::rebuilt() const {
    const std::lock_guard lock(mutex_);
    return rebuilt_;
}

// A device keeps a block once it has acknowledged it; the first block of a
// train starts the train anew.
void storing_device_t::store(uint16_t command, std::span<const uint8_t> payload) {
    bytes_t* train = command >= 0xD1 && command <= 0xD3   ? &rebuilt_.image
                     : command >= 0xC1 && command <= 0xC3 ? &rebuilt_.firmware
                                                          : nullptr;
    if (train == nullptr) {
        return;
    }
    // A lone image block is coded last, a lone firmware block first.
    if (command == 0xD1 || command == 0xC1 || (command == 0xD3 && !image_open_)) {
        train->clear();
    }
    train->insert(train->end(), payload.begin(), payload.end());
    if (train == &rebuilt_.image) {
        image_open_ = command != 0xD3;
    }
}

}  // namespace sim
