// CPU time of every thread of this process, so that a window's cost can be
// split between the library's threads and umockdev's worker, which share
// the process with it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>

// Kernel thread id to CPU time so far, ns; threads that end meanwhile are
// left out.
using thread_times_t = std::map<pid_t, int64_t>;

std::set<pid_t> thread_ids();
thread_times_t thread_times();
