// SPDX-License-Identifier: MIT
#include "faults.h"

namespace soak {
namespace {

// Translates between fault classes and their textual names, and turns a comma-separated list into
// a set and back. The table is indexed by the value of fault_t, so its order must follow the enum:
// a swapped pair would still compile but switch the wrong class.
constexpr std::array<std::string_view, fault_count> names = {
    "delay",           "late",       "silent", "reject",     "bad_crc",  "reject_thrice",
    "split",           "coalesce",   "junk",   "false_sync", "aligned",  "stray_sync",
    "large",           "spurious",   "twice",  "fail_in",    "fail_out", "idle_junk",
    "idle_false_sync", "idle_stray", "cycle",  "stale",      "unplug",
};

}  // namespace

std::string_view name_of(fault_t fault) { return names[static_cast<size_t>(fault)]; }

std::optional<fault_t> fault_named(std::string_view name) {
    for (size_t i = 0; i < fault_count; ++i) {
        if (names[i] == name) {
            return static_cast<fault_t>(i);
        }
    }
    return std::nullopt;
}

fault_set_t fault_set_t::defaults() {
    fault_set_t set;
    set.on_.fill(true);
    return set;
}

// Entries apply left to right onto an empty set, so later ones win: "default,-late" leaves late
// off, "-late,default" turns it on. An empty list gives the empty set; one unknown or empty entry
// rejects the whole list, though a trailing comma passes.
std::optional<fault_set_t> fault_set_t::parse(std::string_view list) {
    fault_set_t set;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        std::string_view entry = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        const bool off = entry.starts_with('-');
        if (off) {
            entry.remove_prefix(1);
        }
        if (entry == "all" || entry == "none") {
            // Fills with true for "all" and "-none", with false for "none" and "-all".
            set.on_.fill(off == (entry == "none"));
        } else if (entry == "default") {
            const fault_set_t defaults = fault_set_t::defaults();
            for (size_t i = 0; i < fault_count; ++i) {
                // Classes outside the defaults keep what earlier entries gave them.
                set.on_[i] = defaults.on_[i] ? !off : set.on_[i];
            }
        } else if (const std::optional<fault_t> fault = fault_named(entry)) {
            set.set(*fault, !off);
        } else {
            return std::nullopt;
        }
    }
    return set;
}

std::string fault_set_t::names() const {
    std::string joined;
    for (size_t i = 0; i < fault_count; ++i) {
        if (!on_[i]) {
            continue;
        }
        if (!joined.empty()) {
            joined += ',';
        }
        // Qualified because the member function names() hides the table here.
        joined += soak::names[i];
    }
    // An empty set yields "none", which parse() reads back as the same set.
    return joined.empty() ? "none" : joined;
}

}  // namespace soak
