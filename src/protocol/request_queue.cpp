// SPDX-License-Identifier: MIT
#include "protocol/request_queue.h"

#include <cstring>

namespace velmo {

bool make_request(request_record_t& record, uint16_t command, const uint8_t* payload,
                  uint32_t payload_size) noexcept {
    if (payload_size > max_payload_size) {
        return false;
    }
    record.command = command;
    record.frame_length = encode_frame(command, payload, payload_size, record.frame);
    record.retry_count = 0;
    std::memset(record.unused, 0, sizeof record.unused);
    record.timer_id = 0;
    return true;
}

bool request_queue_t::push(const request_record_t& record) {
    return push_all(1, [&record](uint32_t, request_record_t& slot) noexcept { slot = record; });
}

request_record_t* request_queue_t::claim(uint32_t count, uint32_t& first) {
    const scoped_lock_t guard(mutex_);
    if (count > max_queued - taken_locked()) {
        return nullptr;
    }
    first = claimed_;
    claimed_ = (claimed_ + count) % slot_count;
    // Numbered in the order of the claims, which is the order shown.
    for (uint32_t i = 0; i < count; ++i) {
        sequences_[(first + i) % slot_count] = next_sequence_++;
    }
    return slots_;
}

void request_queue_t::publish(uint32_t first, uint32_t count) {
    {
        const scoped_lock_t guard(mutex_);
        filled_runs_[first] = static_cast<uint16_t>(count);
        while (tail_ != claimed_ && filled_runs_[tail_] != 0) {
            const uint32_t run = filled_runs_[tail_];
            filled_runs_[tail_] = 0;
            tail_ = (tail_ + run) % slot_count;
        }
    }
    changed().notify_all();
}

request_record_t* request_queue_t::peek() {
    uint64_t sequence = 0;
    return peek(sequence);
}

request_record_t* request_queue_t::peek(uint64_t& sequence) {
    const scoped_lock_t guard(mutex_);
    sequence = head_ == tail_ ? 0 : sequences_[head_];
    return head_ == tail_ ? nullptr : &slots_[head_];
}

void request_queue_t::pop() {
    const scoped_lock_t guard(mutex_);
    if (head_ != tail_) {
        head_ = (head_ + 1) % slot_count;
    }
}

void request_queue_t::clear() {
    const scoped_lock_t guard(mutex_);
    // Claims still being filled keep their slots and are queued once
    // published, as if pushed after the clear.
    head_ = tail_;
    if (tail_ == claimed_) {
        head_ = 0;
        tail_ = 0;
        claimed_ = 0;
    }
}

void request_queue_t::interrupt_waits() noexcept {
    // A waiter that found stop() false is waiting once the mutex is free.
    { const scoped_lock_t guard(mutex_); }
    changed().notify_all();
}

std::condition_variable& request_queue_t::changed() {
    static std::condition_variable* const condition = new std::condition_variable;
    return *condition;
}

uint32_t request_queue_t::count() {
    const scoped_lock_t guard(mutex_);
    return count_locked();
}

}  // namespace velmo
