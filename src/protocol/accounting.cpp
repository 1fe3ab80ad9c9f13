// SPDX-License-Identifier: MIT
#include "protocol/accounting.h"

#include <algorithm>

namespace velmo {

using kind_t = event_t::kind_t;
using send_t = effects_t::send_t;
using verdict_t = effects_t::verdict_t;

accounting_t::accounting_t(unanswered_copies_t inherited) noexcept {
    // They left on the last connection's stream, before anything of this
    // one: every frame of this stream began after them.
    const scoped_lock_t guard(mutex_);
    for (uint32_t k = 0; k < inherited.count; ++k) {
        push_copy_locked({0, inherited.last_left, 0});
    }
    last_left_ = inherited.last_left;
    backlog_unknown_ = inherited.backlog_unknown;
}

effects_t accounting_t::on(const event_t& event) {
    const scoped_lock_t guard(mutex_);
    effects_t effects;
    switch (event.kind) {
        case kind_t::head_ready:
            return head_ready_locked(event);
        case kind_t::armed:
            if (event.request != tracked_) {
                tracked_ = event.request;
                tracked_left_at_.reset();
            }
            due_ = event.time;
            state_ = state_t::armed;
            break;
        case kind_t::into_ring:
            ring_ = tracked_;
            if (state_ == state_t::armed) {
                state_ = state_t::in_ring;
            }
            break;
        case kind_t::expired:
            if (state_ != state_t::settled) {
                state_ = state_t::settled;
                stale_mark_ = last_left_at_;
                effects.wake_transmit = true;
            }
            break;
        case kind_t::taking_ring:
            departing_ = true;
            departing_request_ = ring_;
            break;
        case kind_t::left:
            return left_locked(event);
        case kind_t::frame:
            return frame_locked(event);
        case kind_t::read_returned:
            read_returned_locked(event);
            break;
        case kind_t::receive_pass:
            return receive_pass_locked(event.time);
        case kind_t::give_up:
            if (on_wire_locked()) {
                wire_count_ = 0;
                older_ = 0;
                backlog_unknown_ = false;
                given_up_at_ = event.offset;
            }
            effects.wake_transmit = release_hold_locked();
            break;
    }
    return effects;
}

effects_t accounting_t::head_ready_locked(const event_t& event) {
    effects_t effects;
    if (event.flag && ring_ != event.request) {
        // Only the request's own copy serves: the number tells it from a
        // cleared queue's new request in the same slot.
        effects.send = send_t::wait;
    } else if (must_hold_locked(event.request)) {
        holding_ = true;
        effects.send = send_t::hold;
    } else {
        effects.send = event.flag ? send_t::renew : send_t::send;
    }
    return effects;
}

effects_t accounting_t::left_locked(const event_t& event) {
    effects_t effects;
    departing_ = false;
    // A write that failed outright still ends the wait for the ring: only
    // the timer brings the next copy.
    if (state_ == state_t::in_ring) {
        state_ = state_t::left;
    }
    if (event.outcome == write_outcome_t::nothing_left) {
        effects.wake_transmit = release_hold_locked();
        return effects;
    }
    push_copy_locked({event.offset, event.time, departing_request_});
    last_left_ = event.time;
    last_left_at_ = event.offset;
    if (event.outcome == write_outcome_t::sent && departing_request_ == tracked_ && !tracked_left_at_) {
        tracked_left_at_ = event.offset;
    }
    return effects;
}

effects_t accounting_t::frame_locked(const event_t& event) {
    effects_t effects;
    if (event.flag) {
        if (older_ != 0) {
            --older_;
        } else if (wire_count_ != 0 && wire_[wire_first_].offset <= event.offset) {
            wire_first_ = (wire_first_ + 1) % wire_slots;
            --wire_count_;
        }
    }
    effects.wake_transmit = release_hold_locked();
    if (head_left_locked(event.request) && *tracked_left_at_ <= event.offset &&
        event.offset >= given_up_at_) {
        state_ = state_t::settled;
        effects.verdict = event.flag && event.positive ? verdict_t::complete : verdict_t::reject;
        effects.wake_transmit = true;
    }
    return effects;
}

void accounting_t::read_returned_locked(const event_t& event) {
    if (event.flag) {
        return;
    }
    listened_ = event.time;
    if (event.received != 0) {
        last_received_ = event.ended;
    }
}

effects_t accounting_t::receive_pass_locked(engine_ms_t at) {
    effects_t effects;
    const bool growing = last_received_.has_value() && at - *last_received_ < engine_ms_t(growing_ms);
    if (stale_mark_ && !growing) {
        effects.drop_before = stale_mark_;
        stale_mark_.reset();
    }
    // Quiet is a span in which the device was asked and said nothing: the
    // clock alone also runs while the receive thread is stuck in a transfer,
    // or while reads fail, and the answer still due may wait in the device.
    effects.give_up = holding_ && on_wire_locked() && listened_.has_value() && *listened_ > hold_end_locked();
    return effects;
}

engine_ms_t accounting_t::hold_end_locked() const noexcept {
    const engine_ms_t quiet_from = std::max(last_left_, last_received_.value_or(last_left_));
    return std::min(quiet_from + engine_ms_t(quiet_ms), last_left_ + engine_ms_t(hold_limit_ms));
}

bool accounting_t::due_before_locked(uint64_t head) const noexcept {
    if (backlog_unknown_ || older_ != 0) {
        return true;
    }
    for (uint32_t k = 0; k < wire_count_; ++k) {
        if (head == 0 || wire_[(wire_first_ + k) % wire_slots].request != head) {
            return true;
        }
    }
    return departing_ && (head == 0 || departing_request_ != head);
}

bool accounting_t::release_hold_locked() noexcept {
    if (!holding_ || due_locked()) {
        return false;
    }
    holding_ = false;
    return true;
}

void accounting_t::push_copy_locked(copy_t copy) noexcept {
    if (wire_count_ == wire_slots) {
        ++older_;
        wire_first_ = (wire_first_ + 1) % wire_slots;
        --wire_count_;
    }
    wire_[(wire_first_ + wire_count_) % wire_slots] = copy;
    ++wire_count_;
}

outlook_t accounting_t::outlook(uint64_t head) const {
    const scoped_lock_t guard(mutex_);
    outlook_t outlook;
    outlook.phase = static_cast<outlook_t::phase_t>(state_);
    outlook.head_held = head != 0 && must_hold_locked(head);
    if (state_ == state_t::left) {
        outlook.quiet_until = due_;
    } else if (state_ == state_t::settled && holding_ && on_wire_locked()) {
        // Nothing enters the ring before an answer comes or the hold ends,
        // which the receive loop itself finds, just past its end.
        outlook.quiet_until = hold_end_locked() + engine_ms_t(1);
    }
    return outlook;
}

unanswered_copies_t accounting_t::unanswered() const {
    const scoped_lock_t guard(mutex_);
    return {wire_count_ + older_, last_left_, backlog_unknown_};
}

}  // namespace velmo
