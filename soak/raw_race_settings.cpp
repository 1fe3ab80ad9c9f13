// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string_view>

#include "raw_race.h"

namespace raw_race {
namespace {

constexpr const char* usage = "usage: %s [--seconds S] [--seed N] [--readers N] [--writers N]\n";

// The whole number text holds; none when it holds none.
std::optional<uint64_t> number(const char* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    char* end = nullptr;
    // Base 0 takes the prefix into account: 0x10 is 16 and 010 is 8.
    const unsigned long long value = std::strtoull(text, &end, 0);
    // The whole text must be used up, so "10s" is refused. The check for '-' is needed because
    // strtoull would turn -1 into the largest value.
    if (end == text || *end != '\0' || *text == '-') {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<settings_t> parse_settings(int argc, char** argv) {
    settings_t settings;
    // Two 32-bit draws make up the 64-bit seed, the second as its upper half.
    settings.seed = std::random_device{}() | uint64_t{std::random_device{}()} << 32;
    for (int i = 1; i < argc; i += 2) {
        const std::string_view option = argv[i];
        // An option without a value gets none here, which leads to the usage below.
        const std::optional<uint64_t> n = number(i + 1 < argc ? argv[i + 1] : nullptr);
        if (option == "--seconds" && n) {
            settings.run = std::chrono::seconds(*n);
        } else if (option == "--seed" && n) {
            settings.seed = *n;
        } else if (option == "--readers" && n && *n <= 64) {
            settings.readers = static_cast<int>(*n);
        } else if (option == "--writers" && n && *n <= 64) {
            settings.writers = static_cast<int>(*n);
        } else {
            std::fprintf(stderr, usage, argv[0]);
            return std::nullopt;
        }
    }
    return settings;
}

}  // namespace raw_race
