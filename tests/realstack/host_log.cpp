// SPDX-License-Identifier: MIT
#include "host_log.h"

host_log_t& host_log() {
    static host_log_t log;
    return log;
}

void host_log_t::on_response(uint16_t command, uint8_t ok, const uint8_t* frame, uint32_t size) {
    host_log_t& log = host_log();
    {
        std::lock_guard lock(log.mutex_);
        // Copies the frame's bytes, so the entry stays valid whatever becomes of the caller's
        // buffer.
        log.responses_.push_back({command, ok, sim::bytes_t(frame, frame + size)});
    }
    log.changed_.notify_all();
}

void host_log_t::on_error(int32_t direction, int32_t code) {
    host_log_t& log = host_log();
    {
        std::lock_guard lock(log.mutex_);
        log.errors_.push_back({direction, code});
    }
    log.changed_.notify_all();
}

std::vector<response_t> host_log_t::responses() const {
    std::lock_guard lock(mutex_);
    return responses_;
}

std::vector<host_error_t> host_log_t::errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

bool host_log_t::wait_responses(size_t count, std::chrono::milliseconds within) const {
    std::unique_lock lock(mutex_);
    // Both callbacks notify the same condition, so an error wakes this wait too; the predicate
    // sends it back to sleep.
    return changed_.wait_for(lock, within, [&] { return responses_.size() >= count; });
}

bool host_log_t::wait_errors(size_t count, std::chrono::milliseconds within) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, within, [&] { return errors_.size() >= count; });
}

void host_log_t::clear() {
    std::lock_guard lock(mutex_);
    responses_.clear();
    errors_.clear();
}
