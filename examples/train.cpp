// SPDX-License-Identifier: MIT
// An image train from C++: queue it whole, then wait until the device has
// acknowledged every block (one positive response each).
//
//   c++ -std=c++17 train.cpp $(pkg-config --cflags --libs velmo_usb) -o train
#include <velmo_usb.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

std::mutex mutex;
std::condition_variable changed;
unsigned acknowledged = 0;  // guarded by mutex
int32_t failure = 0;        // guarded by mutex

void VELMO_CALL on_response(uint16_t, uint8_t, const uint8_t*, uint32_t) {
    std::lock_guard<std::mutex> lock(mutex);
    ++acknowledged;
    changed.notify_all();
}

void VELMO_CALL on_error(int32_t, int32_t code) {
    std::lock_guard<std::mutex> lock(mutex);
    failure = code;
    changed.notify_all();
}

}  // namespace

int main() {
    if (const int32_t opened = CreateDevice(on_response, on_error); opened != 0) {
        // CreateDevice fails only with codes the header names.
        std::fprintf(stderr, "CreateDevice: %s: %s\n", velmo_result_name(opened), velmo_result_text(opened));
        return 69;
    }
    std::vector<uint8_t> image(5000);
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<uint8_t>(i * 7);
    }
    const uint32_t blocks = velmo_image_blocks(static_cast<uint32_t>(image.size()));
    const int32_t queued = SetImageFull(image.data(), static_cast<uint32_t>(image.size()));
    bool done = false;
    if (queued == 0) {
        std::unique_lock<std::mutex> lock(mutex);
        done = changed.wait_for(lock, std::chrono::seconds(10), [&] {
            return acknowledged == blocks || failure != 0;
        }) && failure == 0;
    }
    DestroyDevice();
    std::printf("image of %zu bytes: %u of %u blocks acknowledged\n", image.size(), acknowledged, blocks);
    return done ? 0 : 74;
}
