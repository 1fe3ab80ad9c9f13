// SPDX-License-Identifier: MIT
#include "settings.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string_view>

namespace soak {
namespace {

constexpr const char* usage =
    "usage: %s [--seconds S] [--drain-seconds S] [--seed N] [--threads N] [--max-live N]\n"
    "          [--faults LIST]\n"
    "  LIST: comma-separated fault classes, each optionally prefixed with '-',\n"
    "        or all, default (the same), none; e.g. default,-late\n"
    "  classes:";

void print_usage(const char* program) {
    std::fprintf(stderr, usage, program);
    // Takes the names from name_of(), so the list follows the fault classes.
    for (size_t i = 0; i < fault_count; ++i) {
        std::fprintf(stderr, " %s", std::string(name_of(static_cast<fault_t>(i))).c_str());
    }
    std::fprintf(stderr, "\n");
}

// The non-negative number text holds; -1 when it holds none.
double number(const char* text) {
    if (text == nullptr) {
        return -1;
    }
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // -1 stands for no number, so callers need only compare with their minimum. Trailing text such
    // as in "5s", negative values and NaN all end up there.
    return end != text && *end == '\0' && value >= 0 ? value : -1;
}

std::chrono::milliseconds seconds(double value) {
    // Fractions of a second are kept down to the millisecond: 0.5 gives 500 ms.
    return std::chrono::milliseconds(static_cast<int64_t>(value * 1000));
}

}  // namespace

std::optional<settings_t> parse_settings(int argc, char** argv) {
    settings_t settings;
    settings.seed = std::random_device{}() | uint64_t{std::random_device{}()} << 32;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // Tried for every option, whatever it expects. A fault list gives -1 here, which does no
        // harm as only the numeric options look at n.
        const double n = number(value);
        bool ok = value != nullptr;
        if (option == "--seconds" && n >= 0) {
            settings.traffic = seconds(n);
        } else if (option == "--drain-seconds" && n >= 0) {
            settings.drain = seconds(n);
        } else if (option == "--seed" && value != nullptr) {
            char* end = nullptr;
            // Read again as an integer, because a double cannot hold every 64-bit seed exactly.
            settings.seed = std::strtoull(value, &end, 0);
            ok = end != value && *end == '\0';
        } else if (option == "--threads" && n >= 1) {
            // Drops any fraction: 2.7 gives 2 threads.
            settings.threads = static_cast<int>(n);
        } else if (option == "--max-live" && n >= 1) {
            settings.max_live = static_cast<size_t>(n);
        } else if (option == "--faults" && value != nullptr) {
            const std::optional<fault_set_t> faults = fault_set_t::parse(value);
            ok = faults.has_value();
            if (ok) {
                settings.faults = *faults;
            }
        } else {
            // Unknown options, --help and numbers below the minimum come here.
            ok = false;
        }
        // Values already stored are given up with settings, so a caller never gets a half-read
        // command line.
        if (!ok) {
            print_usage(argv[0]);
            return std::nullopt;
        }
        // Skips the value just used; the loop's own step then moves to the next option.
        ++i;
    }
    return settings;
}

}  // namespace soak
