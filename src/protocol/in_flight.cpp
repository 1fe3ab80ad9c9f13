// SPDX-License-Identifier: MIT
#include "protocol/in_flight.h"

#include <algorithm>

namespace velmo {

in_flight_t::in_flight_t(const io_ring_buffer_base_t& ring, request_queue_t& queue,
                         const iengine_clock_t& clock, unanswered_copies_t inherited) noexcept
    : ring_(ring), queue_(queue), clock_(clock) {
    // They left on the last connection's stream, before anything of this
    // one: every frame of this stream began after them.
    const scoped_lock_t guard(mutex_);
    // Offset 0 lets any frame of this stream answer an inherited copy, and request 0 matches no
    // armed request, since those count from 1. Forty inherited copies end as 32 in wire_ and 8 in
    // older_.
    for (uint32_t k = 0; k < inherited.count; ++k) {
        push_copy_locked({0, inherited.last_left, 0});
    }
    last_left_ = inherited.last_left;
}

bool in_flight_t::copy_serves(request_record_t& head) const {
    const scoped_lock_t guard(mutex_);
    return &head == ring_record_ && timer_id_of(head).load() == ring_id_;
}

void in_flight_t::armed(request_record_t& head, int32_t timer_id, engine_ms_t due) {
    const scoped_lock_t guard(mutex_);
    // A record's first transmission: a request of its own, which has not
    // left yet, whatever slot it is in.
    if (timer_id_of(head).load() == 0) {
        tracked_left_at_.reset();
        ++tracked_request_;
    }
    // Stored only after the test for 0, which tells a first transmission from a repeat. A repeat
    // keeps tracked_left_at_, so a late answer to the first copy can still complete the request.
    timer_id_of(head).store(timer_id);
    tracked_id_ = timer_id;
    awaited_id_ = timer_id;
    due_ = due;
    state_ = state_t::armed;
}

void in_flight_t::in_ring(const request_record_t& head, bool written) {
    const scoped_lock_t guard(mutex_);
    if (written) {
        ring_record_ = &head;
    }
    // Even when nothing was written, the waiting copy now travels under the newest timer id;
    // otherwise left would not match it with the awaited transmission.
    ring_id_ = tracked_id_;
    ring_request_ = tracked_request_;
    // If the timer fired between armed and this call, the state is already settled and stays so.
    if (state_ == state_t::armed) {
        state_ = state_t::in_ring;
    }
}

bool in_flight_t::head_left_locked(request_record_t& head) const noexcept {
    return tracked_left_at_.has_value() && timer_id_of(head).load() == tracked_id_;
}

bool in_flight_t::due_before_locked(request_record_t& head) const noexcept {
    const int32_t id = timer_id_of(head).load();
    // own is 0 for a head not armed yet, and then every copy counts as another request's. With own
    // 3, kept copies of request 3 hold nothing back, while one of request 2 does.
    const uint64_t own = id != 0 && id == tracked_id_ ? tracked_request_ : 0;
    if (older_ != 0) {
        return true;
    }
    for (uint32_t k = 0; k < wire_count_; ++k) {
        if (own == 0 || wire_[(wire_first_ + k) % wire_slots].request != own) {
            return true;
        }
    }
    return departing_ && (own == 0 || departing_request_ != own);
}

bool in_flight_t::must_hold_locked(request_record_t& head) const noexcept {
    return due_before_locked(head) && !head_left_locked(head);
}

bool in_flight_t::must_hold(request_record_t& head) const {
    const scoped_lock_t guard(mutex_);
    return must_hold_locked(head);
}

bool in_flight_t::hold() {
    const scoped_lock_t guard(mutex_);
    holding_ = due_locked();
    return holding_;
}

bool in_flight_t::release_hold_locked() noexcept {
    if (!holding_ || due_locked()) {
        return false;
    }
    holding_ = false;
    return true;
}

bool in_flight_t::expire(int32_t id) {
    const scoped_lock_t guard(mutex_);
    // Zero is refused separately, because awaited_id_ is 0 while settled and would match it.
    if (id == 0 || id != awaited_id_) {
        return false;
    }
    awaited_id_ = 0;
    state_ = state_t::settled;
    stale_mark_ = last_left_at_;
    return true;
}

void in_flight_t::push_copy_locked(copy_t copy) noexcept {
    // With all 32 slots used from index 0, the oldest becomes a mere count: older_ goes up by 1,
    // wire_first_ is 1, wire_count_ 31, and the new copy lands in slot (1 + 31) % 32 = 0.
    if (wire_count_ == wire_slots) {
        ++older_;
        wire_first_ = (wire_first_ + 1) % wire_slots;
        --wire_count_;
    }
    wire_[(wire_first_ + wire_count_) % wire_slots] = copy;
    ++wire_count_;
}

void in_flight_t::taking_ring() {
    ring_filled_.reset();
    const scoped_lock_t guard(mutex_);
    departing_ = true;
    departing_request_ = ring_request_;
}

bool in_flight_t::left(uint64_t offset, write_outcome_t outcome) {
    const engine_ms_t time = clock_.now();
    const scoped_lock_t guard(mutex_);
    departing_ = false;
    // A write that failed outright still ends the wait for the ring: only
    // the timer brings the next copy.
    if (state_ == state_t::in_ring && ring_id_ == awaited_id_) {
        state_ = state_t::left;
    }
    if (outcome == write_outcome_t::nothing_left) {
        return release_hold_locked();
    }
    push_copy_locked({offset, time, ring_request_});
    last_left_ = time;
    last_left_at_ = offset;
    // Only the first write of a request reported as sent sets the mark; later copies leave it
    // where it is.
    if (outcome == write_outcome_t::sent && ring_id_ == tracked_id_ && !tracked_left_at_) {
        tracked_left_at_ = offset;
    }
    return false;
}

std::optional<uint64_t> in_flight_t::take_stale_mark() {
    const scoped_lock_t guard(mutex_);
    std::optional<uint64_t> mark = stale_mark_;
    stale_mark_.reset();
    return mark;
}

bool in_flight_t::arrived(request_record_t* head, const arrival_t& frame, bool& wake) {
    const scoped_lock_t guard(mutex_);
    if (frame.answer_shaped) {
        // The copies in older_ left first, so they are answered first, with no offset to compare.
        // A kept copy that left at 500 is answered by a frame beginning at 500, not by one at 480.
        if (older_ != 0) {
            --older_;
        } else if (wire_count_ != 0 && wire_[wire_first_].offset <= frame.offset) {
            wire_first_ = (wire_first_ + 1) % wire_slots;
            --wire_count_;
        }
    }
    wake = release_hold_locked();
    // The order of the tests guards the null head and the empty tracked_left_at_. A frame with a
    // bad checksum can be judged too, since answer_shaped is not asked here.
    const bool judged = head != nullptr && head_left_locked(*head) && *tracked_left_at_ <= frame.offset &&
                        frame.offset >= given_up_at_;
    if (judged) {
        awaited_id_ = 0;
        state_ = state_t::settled;
    }
    return judged;
}

void in_flight_t::listened(engine_ms_t begun) {
    const scoped_lock_t guard(mutex_);
    listened_ = begun;
}

// Quiet is a span in which the device was asked and said nothing: the clock
// alone also runs while the receive thread is stuck in a transfer, or while
// reads fail, and the answer still due may wait in the device meanwhile.
bool in_flight_t::hold_over() const {
    const scoped_lock_t guard(mutex_);
    // With the last copy gone at 5000, a read begun at 6000 is too early, and one begun at 6001
    // ends the hold.
    return holding_ && on_wire_locked() && listened_.has_value() &&
           *listened_ - last_left_ > engine_ms_t(quiet_ms);
}

bool in_flight_t::give_up(uint64_t stream_end) {
    const scoped_lock_t guard(mutex_);
    if (on_wire_locked()) {
        wire_count_ = 0;
        older_ = 0;
        given_up_at_ = stream_end;
    }
    return release_hold_locked();
}

bool in_flight_t::send_imminent() const {
    if (ring_.used() != 0) {
        return false;
    }
    request_record_t* head = queue_.peek();
    const scoped_lock_t guard(mutex_);
    if (state_ == state_t::in_ring || state_ == state_t::left) {
        return false;
    }
    return head != nullptr && !must_hold_locked(*head);
}

bool in_flight_t::idle() const {
    if (ring_.used() != 0 || queue_.count() != 0) {
        return false;
    }
    const scoped_lock_t guard(mutex_);
    return state_ == state_t::settled;
}

bool in_flight_t::await_frame() {
    if (!imminent_missed_ && send_imminent()) {
        imminent_missed_ = !ring_filled_.wait_for(std::chrono::milliseconds(imminent_wait_ms));
        return true;
    }
    imminent_missed_ = false;
    return idle() && ring_filled_.wait_for(std::chrono::milliseconds(idle_wait_ms));
}

int32_t in_flight_t::read_wait_ms() const {
    if (ring_.used() != 0) {
        return poll_ms;
    }
    const engine_ms_t at = clock_.now();
    const scoped_lock_t guard(mutex_);
    engine_ms_t until{0};
    if (state_ == state_t::left) {
        until = due_;
    } else if (state_ == state_t::settled && holding_ && on_wire_locked()) {
        // Nothing enters the ring before an answer comes or the hold ends,
        // which the receive loop itself finds, just past quiet_ms.
        until = last_left_ + engine_ms_t(quiet_ms + 1);
    } else {
        return poll_ms;
    }
    // Signed, so a deadline already past gives a negative span and a plain poll. Due at 5500, a
    // read at 5470 may wait 30 ms, while one at 5380, with 120 ms left, is cut to 100.
    const auto left_ms = static_cast<int64_t>((until - at).count());
    if (left_ms <= poll_ms) {
        return poll_ms;
    }
    return static_cast<int32_t>(std::min<int64_t>(left_ms, longest_read_ms));
}

unanswered_copies_t in_flight_t::unanswered() const {
    const scoped_lock_t guard(mutex_);
    return {wire_count_ + older_, last_left_};
}

}  // namespace velmo
