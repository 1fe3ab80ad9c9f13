// SPDX-License-Identifier: MIT
// The queue of requests; the process has one (api/process.h), in static
// storage for the library's whole life. The transmit loop sends the head and leaves it there until
// response dispatch pops it (positive answer) or clears the queue (third
// rejection).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "lock_annotations.h"
#include "protocol/frame.h"

namespace velmo {

inline constexpr uint32_t max_payload_size = 1192;

struct request_record_t {
    uint16_t command;  // for reference only: the frame carries the real one
    uint8_t frame[max_payload_size + frame_overhead];
    uint32_t frame_length;
    uint8_t retry_count;  // rejections so far; touched only by response dispatch
    uint8_t unused[3];
    // Timer of the latest transmission; 0 (no timer has id 0) until the
    // first one, so cancelling it then has no effect.
    int32_t timer_id;
};

static_assert(sizeof(request_record_t) == 1216);
static_assert(offsetof(request_record_t, command) == 0);
static_assert(offsetof(request_record_t, frame) == 2);
static_assert(offsetof(request_record_t, frame_length) == 1204);
static_assert(offsetof(request_record_t, retry_count) == 1208);
static_assert(offsetof(request_record_t, timer_id) == 1212);

// Fills record for one command frame. Returns false, leaving it untouched,
// when the payload does not fit.
bool make_request(request_record_t& record, uint16_t command, const uint8_t* payload,
                  uint32_t payload_size) noexcept;

class request_queue_t {
public:
    static constexpr uint32_t slot_count = 16384;
    static constexpr uint32_t max_queued = slot_count - 1;

    // Copies the record in; false when the queue is full.
    bool push(const request_record_t& record);
    // Claims count consecutive slots, lets fill(index, slot) build each in
    // place outside the queue's mutex, then publishes them under it: the
    // queue shows the train whole or not at all, nothing falls between its
    // records, and no other thread waits while it is encoded. Records
    // claimed later (by any thread) are shown only after it, in the order
    // of their claims. fill must not throw and must not touch the queue.
    // False, with nothing queued, when count slots are not free (claimed
    // ones count as taken).
    template <class Fill>
    bool push_all(uint32_t count, Fill&& fill);
    // The head stays in its slot until pop or clear; the slot never moves, so
    // the pointer stays usable after the mutex is released.
    request_record_t* peek();
    // The same, with the number the queue gave the head when it was pushed
    // (0 with no head): requests are numbered from 1 in the order they are
    // queued, over the queue's whole life, so a number names one request
    // even after its slot has been filled again. It never goes on the wire.
    request_record_t* peek(uint64_t& sequence);
    void pop();
    void clear();
    uint32_t count();

    // Blocks while the queue is empty, until a push or until stop() holds.
    // Whoever makes stop() true must then call interrupt_waits(), or the
    // waiter may sleep on.
    template <class Stop>
    void await_record(Stop&& stop);
    void interrupt_waits() noexcept;

private:
    uint32_t count_locked() const noexcept VELMO_REQUIRES(mutex_) {
        return (slot_count - head_ + tail_) % slot_count;
    }
    uint32_t taken_locked() const noexcept VELMO_REQUIRES(mutex_) {
        return (slot_count - head_ + claimed_) % slot_count;
    }
    // The slots, with the first of count claimed ones; null when they are
    // not free. Until published, claimed slots belong to the claimant.
    request_record_t* claim(uint32_t count, uint32_t& first);
    // Marks count slots from first as filled, and shows every filled claim
    // that no unfilled one precedes.
    void publish(uint32_t first, uint32_t count);
    // Signalled, with mutex_, after every push and interruption. Made on
    // first use and never destroyed, so the queue stays constant-initialised
    // and a waiter left at exit never meets a destroyed condition. Not an
    // atomic's wait(): where the platform has no futex (Windows), GCC 12's
    // notifies it without the lock its waiters check under, and a wake-up
    // can be lost.
    static std::condition_variable& changed();

    // Taken alone: no thread holds another lock while it holds this one.
    mutex_t mutex_;
    // Once peek has handed out the head's slot, that slot is used outside
    // the mutex: it stays put until pop or clear, and its fields are shared
    // as request_record_t says. Claimed slots are written outside it by
    // their claimant alone, which no peek and no other claim reaches before
    // publish, under the mutex, shows them.
    // Not initialised: the one queue is static and so zeroed, and no slot is
    // read before a push has filled it.
    // cppcheck-suppress uninitMemberVarPrivate
    request_record_t slots_[slot_count] VELMO_GUARDED_BY(mutex_);
    uint32_t head_ VELMO_GUARDED_BY(mutex_) = 0;
    uint32_t tail_ VELMO_GUARDED_BY(mutex_) = 0;
    // End of the claimed slots, [tail_, claimed_), which are being filled or
    // wait for an earlier claim to be filled.
    uint32_t claimed_ VELMO_GUARDED_BY(mutex_) = 0;
    // At the first slot of a claim that has been filled but not yet shown:
    // its length; 0 everywhere else.
    uint16_t filled_runs_[slot_count] VELMO_GUARDED_BY(mutex_) = {};
    // Each slot's request number, given at its claim.
    uint64_t sequences_[slot_count] VELMO_GUARDED_BY(mutex_) = {};
    uint64_t next_sequence_ VELMO_GUARDED_BY(mutex_) = 1;
};

template <class Fill>
bool request_queue_t::push_all(uint32_t count, Fill&& fill) {
    // A claim left unpublished would hold back every later push for good.
    static_assert(std::is_nothrow_invocable_v<Fill&, uint32_t, request_record_t&>);
    if (count == 0) {
        return true;
    }
    uint32_t first = 0;
    request_record_t* const slots = claim(count, first);
    if (slots == nullptr) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        fill(i, slots[(first + i) % slot_count]);
    }
    publish(first, count);
    return true;
}

template <class Stop>
void request_queue_t::await_record(Stop&& stop) {
    unique_lock_t lock(mutex_);
    while (count_locked() == 0 && !stop()) {
        lock.wait(changed());
    }
}

}  // namespace velmo
