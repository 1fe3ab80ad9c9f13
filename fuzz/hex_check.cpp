// SPDX-License-Identifier: MIT
#include "hex_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "hex_oracle.h"
#include "transfer/hex_image.h"

namespace {

[[noreturn]] void disagree(const char* what) {
    std::fprintf(stderr, "HEX loader and second reading disagree: %s\n", what);
    std::abort();
}

}  // namespace

void check_hex_text(const uint8_t* data, size_t size) {
    // Kept across runs, each load rewrites it whole; exactly the image's
    // size, so that a step past it shows.
    static const std::unique_ptr<uint8_t[]> image(new uint8_t[velmo::hex_image_t::image_size]);
    velmo::hex_image_t hex(image.get());
    // An exact copy, so that the address sanitizer sees a read past the text.
    const std::unique_ptr<char[]> text(new char[size]);
    std::memcpy(text.get(), data, size);
    const bool loaded = hex.load(text.get(), static_cast<uint32_t>(size));
    const hex_oracle::reading_t reading = hex_oracle::read(std::string_view(text.get(), size));
    if (loaded != reading.loaded) {
        disagree(loaded ? "loaded a text that must fail" : "refused a text that loads");
    }
    if (!loaded) {
        if (hex.fault().reason == velmo::hex_fault_t::reason_t::none ||
            hex.fault().line != reading.failed_line) {
            disagree("the line a failed load names");
        }
        return;
    }
    if (hex.extent_end() != reading.extent_end) {
        disagree("extent end");
    }
    if (std::memcmp(hex.image(), reading.image.data(), velmo::hex_image_t::image_size) != 0) {
        disagree("image bytes");
    }
}
