// SPDX-License-Identifier: MIT
// The faults the soak injects, each a class that can be switched on or off
// by name, and the counts of each that a run injected.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace soak {

enum class fault_t : uint8_t {
    // How the device answers one copy of a request.
    delay,          // positively, 20 to 300 ms late
    late,           // positively, 480 to 700 ms late: across the 500 ms timer
    silent,         // not at all
    reject,         // negatively
    bad_crc,        // positively, with a wrong checksum
    reject_thrice,  // negatively, every copy: the host hears -104
    split,          // in two to four IN transfers, a little apart
    coalesce,       // with junk in the same IN transfer
    junk,           // behind IN transfers of junk that holds no sync pair
    false_sync,     // behind a false sync pair whose frame swallows its head
    aligned,        // as a frame of exactly 16384 or 32768 bytes
    stray_sync,     // behind a stray sync pair with a length of 64 KiB or more
    large,          // as a frame of 16 to 200 KiB, in pieces
    spurious,       // behind a whole false frame (wrong checksum) of junk
    twice,          // twice: a damaged copy (its header, a wrong checksum), then whole
    // Now and then, whatever is under way.
    fail_in,          // IN transfers fail for a while
    fail_out,         // OUT transfers fail for a while
    idle_junk,        // junk arrives
    idle_false_sync,  // a false sync pair arrives, and swallows what follows
    idle_stray,       // a stray sync pair with a large length arrives
    // The connection.
    cycle,   // DestroyDevice and CreateDevice under traffic
    stale,   // answers still under way when it ends reach the next one
    unplug,  // the device goes away for a while: the host ends the connection and opens a new one
};

inline constexpr size_t fault_count = static_cast<size_t>(fault_t::unplug) + 1;
inline constexpr size_t answer_fault_count = static_cast<size_t>(fault_t::twice) + 1;

std::string_view name_of(fault_t fault);
std::optional<fault_t> fault_named(std::string_view name);

// A set of classes, parsed from a comma-separated list of names, "all",
// "default" (the same: every class, stale included, now that a connection
// holds its first request while answers of the last one are due), "none",
// each entry optionally negated with '-': "default,-late" is every class but
// late.
class fault_set_t {
public:
    static std::optional<fault_set_t> parse(std::string_view list);
    static fault_set_t defaults();

    bool has(fault_t fault) const { return on_[static_cast<size_t>(fault)]; }
    void set(fault_t fault, bool on) { on_[static_cast<size_t>(fault)] = on; }
    std::string names() const;

private:
    std::array<bool, fault_count> on_{};
};

// How often each class was injected; any thread may count.
class fault_counts_t {
public:
    void count(fault_t fault) { counts_[static_cast<size_t>(fault)].fetch_add(1, std::memory_order_relaxed); }
    uint64_t of(fault_t fault) const { return counts_[static_cast<size_t>(fault)].load(); }

private:
    std::array<std::atomic<uint64_t>, fault_count> counts_{};
};

}  // namespace soak
