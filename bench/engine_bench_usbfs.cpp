// SPDX-License-Identifier: MIT
// The stack of velmo_engine_bench_usbfs: the unchanged library over Debian's
// libusb 0.1, whose usbfs requests umockdev's preload hands to the device
// model (sim/usbfs); the program runs under umockdev-wrapper. The program's
// own usb_bulk_read and usb_bulk_write note every transfer on the way.
//
// The report has no rows for what the stack below the engine costs, so
// each measuring window (clear_transfers to transfers) also prints, to
// stderr, the requests the node served and whose threads spent the CPU.
#include <dlfcn.h>
#include <sys/types.h>
#include <usb.h>

#include <algorithm>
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
#include "sim/usbfs/testbed.h"

namespace {

// ---- The engine's bulk transfers as the real libusb 0.1 returned them ----
// That library keeps no record, so this program defines usb_bulk_read and
// usb_bulk_write itself (at the end of this file): the dynamic linker binds
// the shared library's calls (and the static core's) to them, and each
// passes its call on to the next definition, libusb's own, and notes the
// result.
std::mutex record_mutex;
std::vector<bench_transfer_t> record;  // guarded by record_mutex

int noted(bool is_read, int result) {
    std::lock_guard<std::mutex> guard(record_mutex);
    record.push_back({is_read, result});
    return result;
}

// Looked up once per function, on its first call: the engine's first
// transfer, before any part measures.
template <typename Fn>
Fn* next_definition(const char* name) {
    void* found = dlsym(RTLD_NEXT, name);
    if (found == nullptr) {
        std::fprintf(stderr, "engine bench: no %s below this program\n", name);
        std::abort();
    }
    return reinterpret_cast<Fn*>(found);
}

std::vector<bench_transfer_t> recorded_transfers() {
    std::lock_guard<std::mutex> guard(record_mutex);
    return record;
}

void clear_recorded_transfers() {
    std::lock_guard<std::mutex> guard(record_mutex);
    record.clear();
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

class usbfs_stack_t final : public bench_stack_t {
public:
    const char* name() const override { return "usbfs"; }
    sim::device_model_t& fresh_device() override;
    std::vector<bench_transfer_t> transfers() override;
    void clear_transfers() override;

private:
    cpu_split_t cpu_since(const thread_times_t& start) const;
    void report_window(const window_start_t& start, const std::vector<bench_transfer_t>& transfers) const;

    // A new testbed for every device, so each part has a node, a model and
    // a worker of its own, as each real-stack test has.
    std::unique_ptr<sim::usbfs::usbfs_testbed_t> testbed_;
    sim::usbfs::usbfs_device_t* device_ = nullptr;
    int device_number_ = 1;
    std::set<pid_t> threads_before_connection_;
    std::optional<window_start_t> window_;
};

sim::device_model_t& usbfs_stack_t::fresh_device() {
    // The old testbed goes before the new one comes: umockdev's preload
    // serves one testbed at a time. No file of it is open between parts.
    testbed_.reset();
    testbed_ = std::make_unique<sim::usbfs::usbfs_testbed_t>();
    // umockdev tells only once a testbed exists.
    if (!sim::usbfs::usbfs_testbed_t::under_preload()) {
        std::fprintf(stderr, "engine bench: the usbfs stack runs only under umockdev-wrapper\n");
        std::exit(2);
    }
    // libusb 0.1 keeps a device it found before by its node's name, with
    // the descriptors it read then: every device takes a name of its own.
    device_ = &testbed_->add_device({.device = ++device_number_});
    window_.reset();
    clear_recorded_transfers();
    threads_before_connection_ = thread_ids();
    return device_->model();
}

std::vector<bench_transfer_t> usbfs_stack_t::transfers() {
    std::vector<bench_transfer_t> transfers = recorded_transfers();
    if (window_) {
        report_window(*window_, transfers);
        window_.reset();
    }
    return transfers;
}

void usbfs_stack_t::clear_transfers() {
    clear_recorded_transfers();
    window_ = window_start_t{bench_clock::now(), device_->ioctl_counts(), thread_times()};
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

// Every transfer is one URB (the engine's are far below libusb's 16 KiB
// chunk), and libusb 0.1 polls once per URB and once after each 1 ms wait.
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
    std::fprintf(stderr,
                 "usbfs below the engine, %.0f ms: %zu writes, %zu reads, %zu ended by time-out "
                 "(node: %llu discards, %llu blocking reaps)\n"
                 "  per transfer: %.2f ioctls, %.2f waits of 1 ms; ioctls per s: %.0f\n"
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

extern "C" int usb_bulk_read(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout) {
    static auto* const next = next_definition<decltype(usb_bulk_read)>("usb_bulk_read");
    return noted(true, next(dev, ep, bytes, size, timeout));
}

extern "C" int usb_bulk_write(usb_dev_handle* dev, int ep, const char* bytes, int size, int timeout) {
    static auto* const next = next_definition<decltype(usb_bulk_write)>("usb_bulk_write");
    return noted(false, next(dev, ep, bytes, size, timeout));
}
