// SPDX-License-Identifier: MIT
// Lock annotations that clang's -Wthread-safety checks at compile time, and
// the locks that carry them: libstdc++'s mutexes are not annotated, so the
// shared state of every room is guarded by the wrappers below. Under other
// compilers the annotations vanish and each wrapper is its std type.
//
// Conventions: a field says which lock guards it (VELMO_GUARDED_BY, or
// VELMO_PT_GUARDED_BY for what a pointer refers to); a function that
// expects a lock held says so (VELMO_REQUIRES) and has a name ending in
// _locked; every nesting of two locks is written down next to both.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define VELMO_LOCK_ANNOTATION(x) __attribute__((x))
#else
#define VELMO_LOCK_ANNOTATION(x)
#endif

#define VELMO_CAPABILITY(name) VELMO_LOCK_ANNOTATION(capability(name))
#define VELMO_SCOPED_CAPABILITY VELMO_LOCK_ANNOTATION(scoped_lockable)
#define VELMO_GUARDED_BY(lock) VELMO_LOCK_ANNOTATION(guarded_by(lock))
#define VELMO_PT_GUARDED_BY(lock) VELMO_LOCK_ANNOTATION(pt_guarded_by(lock))
#define VELMO_REQUIRES(...) VELMO_LOCK_ANNOTATION(requires_capability(__VA_ARGS__))
#define VELMO_REQUIRES_SHARED(...) VELMO_LOCK_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define VELMO_ACQUIRE(...) VELMO_LOCK_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VELMO_ACQUIRE_SHARED(...) VELMO_LOCK_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define VELMO_RELEASE(...) VELMO_LOCK_ANNOTATION(release_capability(__VA_ARGS__))
#define VELMO_RELEASE_SHARED(...) VELMO_LOCK_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define VELMO_EXCLUDES(...) VELMO_LOCK_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace velmo {

// std::mutex, annotated. Constant-initialised like std::mutex, so a global
// that holds one needs no constructor run.
class VELMO_CAPABILITY("mutex") mutex_t {
public:
    void lock() VELMO_ACQUIRE() { mutex_.lock(); }
    void unlock() VELMO_RELEASE() { mutex_.unlock(); }

private:
    friend class unique_lock_t;
    std::mutex mutex_;
};

// std::recursive_mutex, annotated. The analysis cannot follow a recursive
// acquisition; it reports one as a lock taken twice.
class VELMO_CAPABILITY("mutex") recursive_mutex_t {
public:
    void lock() VELMO_ACQUIRE() { mutex_.lock(); }
    void unlock() VELMO_RELEASE() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

// Holds lock for the guard's scope.
template <class Lock>
class VELMO_SCOPED_CAPABILITY scoped_lock_t {
public:
    explicit scoped_lock_t(Lock& lock) VELMO_ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
    ~scoped_lock_t() VELMO_RELEASE() { lock_.unlock(); }
    scoped_lock_t(const scoped_lock_t&) = delete;
    scoped_lock_t& operator=(const scoped_lock_t&) = delete;

private:
    Lock& lock_;
};

// Holds lock shared for the guard's scope.
template <class Lock>
class VELMO_SCOPED_CAPABILITY shared_lock_t {
public:
    explicit shared_lock_t(Lock& lock) VELMO_ACQUIRE_SHARED(lock) : lock_(lock) { lock_.lock_shared(); }
    ~shared_lock_t() VELMO_RELEASE() { lock_.unlock_shared(); }
    shared_lock_t(const shared_lock_t&) = delete;
    shared_lock_t& operator=(const shared_lock_t&) = delete;

private:
    Lock& lock_;
};

// Holds a mutex_t for the guard's scope, and lets a condition variable
// release it while it waits. Held again whenever a wait returns, so the
// analysis rightly treats it as held throughout. Waits without a
// predicate: a predicate would be a lambda, which the analysis checks as a
// function of its own that holds nothing.
class VELMO_SCOPED_CAPABILITY unique_lock_t {
public:
    explicit unique_lock_t(mutex_t& mutex) VELMO_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    ~unique_lock_t() VELMO_RELEASE() = default;
    unique_lock_t(const unique_lock_t&) = delete;
    unique_lock_t& operator=(const unique_lock_t&) = delete;

    void wait(std::condition_variable& condition) { condition.wait(lock_); }
    // False once deadline has passed.
    bool wait_until(std::condition_variable& condition, std::chrono::steady_clock::time_point deadline) {
        return condition.wait_until(lock_, deadline) == std::cv_status::no_timeout;
    }

private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace velmo
