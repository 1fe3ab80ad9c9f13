#include "engine_bench_usbfs_threads.h"

#include <ctime>
#include <filesystem>
#include <string>

namespace {

// The CPU clock of another thread of this process, built as glibc's
// pthread_getcpuclockid builds it from the kernel thread id: no pthread_t
// of the library's or umockdev's threads is at hand here.
clockid_t cpu_clock_of(pid_t thread) {
    constexpr unsigned per_thread = 4;
    constexpr unsigned scheduler_clock = 2;
    return static_cast<clockid_t>((~static_cast<unsigned>(thread) << 3) | per_thread | scheduler_clock);
}

}  // namespace

std::set<pid_t> thread_ids() {
    std::set<pid_t> ids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        ids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
    return ids;
}

thread_times_t thread_times() {
    thread_times_t times;
    for (const pid_t thread : thread_ids()) {
        timespec used{};
        if (clock_gettime(cpu_clock_of(thread), &used) == 0) {
            times[thread] = static_cast<int64_t>(used.tv_sec) * 1000000000 + used.tv_nsec;
        }
    }
    return times;
}
