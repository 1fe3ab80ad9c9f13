// SPDX-License-Identifier: MIT
// What the host's two callbacks saw, for tests that hand the library plain
// function pointers. Each entry keeps the thread it ran on; a hook lets a
// test act (or block) inside the callback, as a host may.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "velmo_usb.h"

namespace velmo::engine_test {

// Generous: a wait that hits it means the awaited thing never happened.
inline constexpr auto patience = std::chrono::seconds(10);

struct response_t {
    uint16_t command = 0;
    uint8_t ok = 0;
    std::vector<uint8_t> frame;
    std::thread::id thread;
};

struct error_t {
    int32_t direction = 0;
    int32_t code = 0;
    std::thread::id thread;

    bool operator==(const error_t& other) const { return direction == other.direction && code == other.code; }
};

class callback_log_t {
public:
    using response_hook_t = std::function<void(const response_t&)>;
    using error_hook_t = std::function<void(const error_t&)>;

    static callback_log_t& instance() {
        static callback_log_t log;
        return log;
    }

    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        responses_.clear();
        errors_.clear();
        response_hook_ = nullptr;
        error_hook_ = nullptr;
    }
    // Hooks run after the entry is logged, without the log's lock held, so
    // they may block or call into the library.
    void on_each_response(response_hook_t hook) {
        std::lock_guard<std::mutex> lock(mutex_);
        response_hook_ = std::move(hook);
    }
    void on_each_error(error_hook_t hook) {
        std::lock_guard<std::mutex> lock(mutex_);
        error_hook_ = std::move(hook);
    }

    std::vector<response_t> responses() {
        std::lock_guard<std::mutex> lock(mutex_);
        return responses_;
    }
    std::vector<error_t> errors() {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }
    bool await_responses(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return responses_.size() >= count; });
    }
    bool await_errors(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return errors_.size() >= count; });
    }

    static void VELMO_CALL response(uint16_t command, uint8_t ok, const uint8_t* frame, uint32_t size) {
        instance().log_response({command, ok, {frame, frame + size}, std::this_thread::get_id()});
    }
    static void VELMO_CALL error(int32_t direction, int32_t code) {
        instance().log_error({direction, code, std::this_thread::get_id()});
    }

private:
    void log_response(response_t entry) { log(responses_, response_hook_, entry); }
    void log_error(error_t entry) { log(errors_, error_hook_, entry); }

    // The hook runs outside the lock, so it may block or call the library.
    template <class Entry, class Hook>
    void log(std::vector<Entry>& entries, const Hook& hook_slot, const Entry& entry) {
        Hook hook;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            entries.push_back(entry);
            hook = hook_slot;
        }
        changed_.notify_all();
        if (hook) {
            hook(entry);
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;  // with mutex_, after every entry
    // All below guarded by mutex_.
    std::vector<response_t> responses_;
    std::vector<error_t> errors_;
    response_hook_t response_hook_;
    error_hook_t error_hook_;
};

// Polls pred until it holds or patience runs out; the caller asserts.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds within = patience) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A gate a callback can wait at until the test opens it.
class latch_t {
public:
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;  // guarded by mutex_
};

}  // namespace velmo::engine_test
