// SPDX-License-Identifier: MIT
// The stack of velmo_engine_bench_usbfs: the unchanged library over the
// real libusb 0.1 (Debian's 0.1.12 as the "usbfs" column; libusb-compat over
// libusb-1.0, first on the library path, as "usbfs-compat"), whose usbfs
// requests umockdev's preload hands to the device model (sim/usbfs); the
// program runs under umockdev-wrapper. The node notes every URB it hands
// back, whoever made it: libusb, or the library's own transfers beneath it.
//
// The report has no rows for what the stack below the engine costs, so
// each measuring window (clear_transfers to transfers) also prints, to
// stderr, the requests the node served, how many of them the library made
// itself, and whose threads spent the CPU.
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "engine_bench.h"
#include "sim/usbfs/ioctl_tap.h"
#include "sim/usbfs/libusb_stack.h"
#include "sim/usbfs/testbed.h"

namespace {

// ---- The usbfs requests that the library made itself ----
// Not libusb's: those of the library's own transfers, on libusb 0.1.12.
std::atomic<uint64_t> own_ioctls{0};

void count_own_ioctls() {
    sim::usbfs::set_ioctl_listener([](const sim::usbfs::tapped_ioctl_t& call) {
        if (!call.from_libusb) {
            own_ioctls.fetch_add(1, std::memory_order_relaxed);
        }
    });
}

// ---- CPU time and wake-ups of every thread of this process ----
// So that a window's cost can be split between the library's threads and
// umockdev's worker, which share the process with it.

struct thread_use_t {
    int64_t cpu_ns = 0;
    int64_t wakeups = 0;  // voluntary context switches
};
// Kernel thread id to what it used so far; threads that end meanwhile are
// left out.
using thread_times_t = std::map<pid_t, thread_use_t>;

// The CPU clock of another thread of this process, built as glibc's
// pthread_getcpuclockid builds it from the kernel thread id: no pthread_t
// of the library's or umockdev's threads is at hand here.
clockid_t cpu_clock_of(pid_t thread) {
    constexpr unsigned per_thread = 4;
    constexpr unsigned scheduler_clock = 2;
    return static_cast<clockid_t>((~static_cast<unsigned>(thread) << 3) | per_thread | scheduler_clock);
}

std::set<pid_t> thread_ids() {
    std::set<pid_t> ids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        ids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
    return ids;
}

int64_t voluntary_switches_of(pid_t thread) {
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    const std::string field = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field)) {
            return std::stoll(line.substr(field.size()));
        }
    }
    return 0;
}

thread_times_t thread_times() {
    thread_times_t times;
    for (const pid_t thread : thread_ids()) {
        timespec used{};
        if (clock_gettime(cpu_clock_of(thread), &used) == 0) {
            times[thread] = {static_cast<int64_t>(used.tv_sec) * 1000000000 + used.tv_nsec,
                             voluntary_switches_of(thread)};
        }
    }
    return times;
}

// ---- The stack ----

using sim::usbfs::ioctl_counts_t;

struct window_start_t {
    bench_clock::time_point at;
    ioctl_counts_t ioctls;
    uint64_t own_ioctls;
    thread_times_t cpu;
};

// CPU time (ns) and wake-ups of one window, by whose threads spent them.
struct cpu_split_t {
    thread_use_t library;  // threads started since the device was made: the engine's
    thread_use_t worker;   // umockdev's, which runs the node's handlers
    thread_use_t rest;     // the benchmark's own and any older ones
};

struct transfer_count_t {
    size_t writes = 0;
    size_t reads = 0;
    size_t timed_out = 0;
};

transfer_count_t count_of(const std::vector<bench_transfer_t>& transfers) {
    transfer_count_t count;
    for (const bench_transfer_t& transfer : transfers) {
        ++(transfer.is_read ? count.reads : count.writes);
        count.timed_out += transfer.is_read && transfer.result == sim::err_timed_out ? 1 : 0;
    }
    return count;
}

double per(uint64_t part, size_t whole) {
    return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

// A URB discarded at its time-out is a read that timed out, whichever
// code ended it.
bench_transfer_t transfer_of(const sim::usbfs::reaped_urb_t& urb) {
    const bool timed_out = urb.actual == 0 && (urb.status == -ENOENT || urb.status == -ECONNRESET);
    return {urb.in, timed_out                           ? sim::err_timed_out
                    : urb.status < 0 && urb.actual == 0 ? urb.status
                                                        : urb.actual};
}

const char* path_of(uint64_t own, uint64_t all) {
    if (own == 0) {
        return "libusb's transfers";
    }
    return own == all ? "the library's own URBs" : "the library's own URBs beside libusb's transfers";
}

class usbfs_stack_t final : public bench_stack_t {
public:
    const char* name() const override {
        return sim::usbfs::libusb_stack() == sim::usbfs::libusb_stack_t::compat ? "usbfs-compat" : "usbfs";
    }
    sim::device_model_t& fresh_device() override;
    std::vector<bench_transfer_t> transfers() override;
    void clear_transfers() override;

private:
    cpu_split_t cpu_since(const thread_times_t& start) const;
    void report_window(const window_start_t& start, const std::vector<bench_transfer_t>& transfers) const;

    // One testbed for the run, as libusb-1.0 beneath compat hears only of
    // the one that existed when it started; a new device for every part, as
    // each real-stack test has.
    std::unique_ptr<sim::usbfs::usbfs_testbed_t> testbed_;
    sim::usbfs::usbfs_device_t* device_ = nullptr;
    int device_number_ = 1;
    std::set<pid_t> threads_before_connection_;
    std::optional<window_start_t> window_;
};

sim::device_model_t& usbfs_stack_t::fresh_device() {
    if (!testbed_) {
        testbed_ = std::make_unique<sim::usbfs::usbfs_testbed_t>();
        // umockdev tells only once a testbed exists.
        if (!sim::usbfs::usbfs_testbed_t::under_preload() || !sim::usbfs::libusb_stack_is_the_one_asked()) {
            std::fprintf(stderr,
                         "engine bench: the usbfs stacks run only under umockdev-wrapper, over the "
                         "libusb VELMO_TEST_LIBUSB_STACK names if set\n");
            std::exit(2);
        }
        count_own_ioctls();
    }
    // No file of the old device is open between parts. libusb 0.1 keeps a
    // device it found before by its node's name, with the descriptors it
    // read then: every device takes a name of its own.
    if (device_ != nullptr) {
        testbed_->remove_device(*device_);
    }
    device_ = &testbed_->add_device({.device = ++device_number_});
    device_->record_urbs(true);
    window_.reset();
    threads_before_connection_ = thread_ids();
    return device_->model();
}

std::vector<bench_transfer_t> usbfs_stack_t::transfers() {
    std::vector<bench_transfer_t> transfers;
    for (const sim::usbfs::reaped_urb_t& urb : device_->reaped_urbs()) {
        transfers.push_back(transfer_of(urb));
    }
    if (window_) {
        report_window(*window_, transfers);
        window_.reset();
    }
    return transfers;
}

void usbfs_stack_t::clear_transfers() {
    device_->clear_reaped_urbs();
    window_ = window_start_t{bench_clock::now(), device_->ioctl_counts(), own_ioctls.load(), thread_times()};
}

cpu_split_t usbfs_stack_t::cpu_since(const thread_times_t& start) const {
    cpu_split_t split;
    const pid_t worker = device_->worker_thread();
    for (const auto& [thread, used] : thread_times()) {
        const auto before = start.find(thread);
        const thread_use_t earlier = before == start.end() ? thread_use_t{} : before->second;
        thread_use_t& into = thread == worker                              ? split.worker
                             : threads_before_connection_.contains(thread) ? split.rest
                                                                           : split.library;
        into.cpu_ns += used.cpu_ns - earlier.cpu_ns;
        into.wakeups += used.wakeups - earlier.wakeups;
    }
    return split;
}

// Every transfer is one URB (the engine's reads are 16 KiB at most, and
// libusb-1.0 takes a transfer in one URB on the xHCI node). libusb 0.1.12
// polls once per URB and once after each 1 ms wait; the library's own transfers
// and libusb-1.0 wait in poll() and reap once it wakes them.
void usbfs_stack_t::report_window(const window_start_t& start,
                                  const std::vector<bench_transfer_t>& transfers) const {
    const ioctl_counts_t asked = device_->ioctl_counts() - start.ioctls;
    const cpu_split_t cpu = cpu_since(start.cpu);
    const double wall_ms = ms_between(start.at, bench_clock::now());
    const transfer_count_t count = count_of(transfers);
    const size_t urbs = count.reads + count.writes;
    const auto percent = [wall_ms](const thread_use_t& use) {
        return static_cast<double>(use.cpu_ns) / 1e4 / wall_ms;
    };
    const auto per_s = [wall_ms](const thread_use_t& use) {
        return static_cast<double>(use.wakeups) * 1e3 / wall_ms;
    };
    const uint64_t own = own_ioctls.load() - start.own_ioctls;
    std::fprintf(stderr,
                 "%s below the engine, path: %s (%llu of the node's %llu requests the library's own)\n",
                 name(), path_of(own, asked.total()), static_cast<unsigned long long>(own),
                 static_cast<unsigned long long>(asked.total()));
    std::fprintf(stderr,
                 "  %.0f ms: %zu writes, %zu reads, %zu ended by time-out "
                 "(node: %llu discards, %llu blocking reaps)\n"
                 "  per transfer: %.2f ioctls, %.2f polls beyond one per URB; ioctls per s: %.0f\n"
                 "  CPU, %% of one core: library threads %.2f, umockdev worker %.2f, rest %.2f\n",
                 wall_ms, count.writes, count.reads, count.timed_out,
                 static_cast<unsigned long long>(asked.discards),
                 static_cast<unsigned long long>(asked.reaps), per(asked.total(), urbs),
                 per(asked.polls - std::min(asked.polls, asked.submits), urbs),
                 static_cast<double>(asked.total()) * 1e3 / wall_ms, percent(cpu.library),
                 percent(cpu.worker), percent(cpu.rest));
    std::fprintf(stderr, "  wake-ups per s: library threads %.0f, umockdev worker %.0f, rest %.0f\n",
                 per_s(cpu.library), per_s(cpu.worker), per_s(cpu.rest));
}

}  // namespace

bench_stack_t& linked_stack() {
    static usbfs_stack_t stack;
    return stack;
}
