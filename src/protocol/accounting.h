// SPDX-License-Identifier: MIT
// The engine's accounting: which request is in flight, which copies are on
// the wire with their answers still due, and so which frame answers which
// request and when the next request may leave. Three threads feed it events
// (transmit, receive, timer) under one leaf mutex; each event returns the
// effects its caller carries out once the mutex is free. This table is the
// one statement of its rules; a request is named by the number the queue
// gave it (0: none, or a copy the last connection left).
//
//  state      event                           effect                                   next state
//  ---------  ------------------------------  ---------------------------------------  -----------
//  any        head_ready, a copy of another   wait: that copy drains first             (same)
//             request waits in the ring
//  any        head_ready, head never left,    hold: transmit waits for wake_transmit   holding
//             copies of other requests due
//             (on the wire or being written)
//  any        head_ready, the head's own      renew: the copy serves, only a timer     (same)
//             copy waits in the ring          is armed
//  any        head_ready, otherwise           send: arm a timer, write the frame       (same)
//  any        armed(request, due)             the awaited transmission; a new request  armed
//                                             has not left yet
//  armed      into_ring                       the ring's copy is the head's            in_ring
//  any        taking_ring                     that copy counts as due while written    (same)
//  in_ring    left(sent)                      copy on the wire (FIFO, with its offset  left
//                                             and time); the request's first sent
//                                             copy marks where it left
//  in_ring    left(unclear)                   copy on the wire; the request has not    left
//                                             left by it
//  in_ring    left(nothing_left)              no copy; a hold with nothing due ends:   left
//                                             wake_transmit
//  not settl. expired                         wake_transmit; stale mark: where the     settled
//                                             last copy left
//  settled    expired                         none (an answered transmission's timer)  settled
//  any        frame(checksum holds), began    the oldest copy is answered; a hold      (same)
//             after the oldest copy left      with nothing due ends: wake_transmit
//  any        frame(checksum fails)           answers no copy                          (same)
//  any        frame, the head left, began     judged: complete (positive) or reject;   settled
//             after it left and after the     wake_transmit
//             last give-up
//  any        frame, otherwise                not judged                               (same)
//  any        read_returned                   not failed: the device was heard at its  (same)
//                                             begin; bytes: it sent at its end
//  any        receive_pass, stale mark, no    drop: incomplete frames begun before     (same)
//             bytes for growing_ms            the mark are given up
//  any        receive_pass, stale mark, bytes none: a frame still growing is not       (same)
//             within growing_ms               stale; the mark waits
//  holding    receive_pass, a read begun      give_up: drop every incomplete frame,    holding
//             quiet_ms past the later of the  then give_up(stream end)
//             last copy leaving and the last
//             byte received (at most
//             hold_limit_ms past the last
//             copy) came back
//  any        give_up(stream end)             the copies are forgotten, no frame       settled
//             (holding)                       begun before is judged; wake_transmit    (not holding)
//
// A connection inherits the copies its predecessor left unanswered (how many,
// and when the last one left): they stand before every frame of its stream.
// With every copy answered, which is the rule, nothing is held.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "io/read_stream.h"
#include "lock_annotations.h"
#include "protocol/clock.h"

namespace velmo {

// What one connection leaves the next: its copies still unanswered.
struct unanswered_copies_t {
    uint32_t count = 0;
    // When the last of them left, on the engine's clock.
    engine_ms_t last_left{};
};

struct event_t {
    enum class kind_t {
        head_ready,     // transmit: request at the head, copy_waiting
        armed,          // transmit (timer publish): request, time = its due
        into_ring,      // transmit: the head's copy is in the ring
        expired,        // timer: the latest armed timer fired
        taking_ring,    // receive: the ring's bytes are about to be written
        left,           // receive: written with the stream at offset, outcome
        frame,          // receive: request at the head, offset, verifies, positive
        read_returned,  // receive: time = begun, ended, received, failed
        receive_pass,   // receive: a pass begins at time
        give_up,        // receive: offset = the stream's end
    };
    kind_t kind;
    uint64_t request = 0;
    uint64_t offset = 0;
    engine_ms_t time{0};
    write_outcome_t outcome = write_outcome_t::sent;
    // head_ready: copy_waiting; frame: verifies;
    // read_returned: failed.
    bool flag = false;
    bool positive = false;
    engine_ms_t ended{0};
    uint32_t received = 0;

    static event_t head_ready(uint64_t request, bool copy_waiting) noexcept {
        return {.kind = kind_t::head_ready, .request = request, .flag = copy_waiting};
    }
    static event_t armed(uint64_t request, engine_ms_t due) noexcept {
        return {.kind = kind_t::armed, .request = request, .time = due};
    }
    static event_t into_ring() noexcept { return {.kind = kind_t::into_ring}; }
    static event_t expired() noexcept { return {.kind = kind_t::expired}; }
    static event_t taking_ring() noexcept { return {.kind = kind_t::taking_ring}; }
    static event_t left(uint64_t offset, engine_ms_t at, write_outcome_t outcome) noexcept {
        return {.kind = kind_t::left, .offset = offset, .time = at, .outcome = outcome};
    }
    static event_t frame(uint64_t request, uint64_t offset, bool verifies, bool positive) noexcept {
        return {.kind = kind_t::frame,
                .request = request,
                .offset = offset,
                .flag = verifies,
                .positive = positive};
    }
    static event_t read_returned(engine_ms_t begun, engine_ms_t ended, uint32_t received,
                                 bool failed) noexcept {
        return {.kind = kind_t::read_returned,
                .time = begun,
                .flag = failed,
                .ended = ended,
                .received = received};
    }
    static event_t receive_pass(engine_ms_t at) noexcept {
        return {.kind = kind_t::receive_pass, .time = at};
    }
    static event_t give_up(uint64_t stream_end) noexcept {
        return {.kind = kind_t::give_up, .offset = stream_end};
    }
};

struct effects_t {
    // head_ready's answer to the transmit loop.
    enum class send_t { none, wait, renew, hold, send };
    enum class verdict_t { none, complete, reject };
    send_t send = send_t::none;
    verdict_t verdict = verdict_t::none;
    bool wake_transmit = false;
    // Incomplete frames begun before this offset are given up.
    std::optional<uint64_t> drop_before;
    // Every incomplete frame is given up, then give_up is told.
    bool give_up = false;

    bool operator==(const effects_t&) const = default;
};

// What the receive loop's pacing reads of the accounting.
struct outlook_t {
    enum class phase_t { settled, armed, in_ring, left };
    phase_t phase = phase_t::settled;
    // The head (the request asked about) would be held back.
    bool head_held = false;
    // Nothing enters the ring before this (the awaited copy's due time, the
    // end of a hold); none: a frame may enter at any moment.
    std::optional<engine_ms_t> quiet_until;
};

class accounting_t {
public:
    // How long after the last copy left (or the last byte came) its answer
    // is still awaited before a request is sent that the answer could be
    // taken for.
    static constexpr int32_t quiet_ms = 1000;
    // However long the device keeps sending, a hold ends this long after the
    // last copy left, once the device was heard since.
    static constexpr int32_t hold_limit_ms = 10000;
    // A frame that has received bytes this recently is still arriving: a
    // device that produces its answer slowly sends it in pieces far closer
    // together than this.
    static constexpr int32_t growing_ms = 100;
    // Copies on the wire kept with where and when they left; older ones are
    // only counted (a device that has taken this many copies without
    // answering is not answering them).
    static constexpr uint32_t wire_slots = 32;

    explicit accounting_t(unanswered_copies_t inherited = {}) noexcept;
    accounting_t(const accounting_t&) = delete;
    accounting_t& operator=(const accounting_t&) = delete;

    effects_t on(const event_t& event) VELMO_EXCLUDES(mutex_);

    outlook_t outlook(uint64_t head) const VELMO_EXCLUDES(mutex_);
    // What a connection leaves its successor; once its threads have ended.
    unanswered_copies_t unanswered() const VELMO_EXCLUDES(mutex_);

private:
    enum class state_t { settled, armed, in_ring, left };

    struct copy_t {
        uint64_t offset;  // where the received stream stood when it left
        engine_ms_t time;
        uint64_t request;
    };

    effects_t head_ready_locked(const event_t& event) VELMO_REQUIRES(mutex_);
    effects_t left_locked(const event_t& event) VELMO_REQUIRES(mutex_);
    effects_t frame_locked(const event_t& event) VELMO_REQUIRES(mutex_);
    effects_t receive_pass_locked(engine_ms_t at) VELMO_REQUIRES(mutex_);
    void read_returned_locked(const event_t& event) VELMO_REQUIRES(mutex_);

    bool on_wire_locked() const noexcept VELMO_REQUIRES(mutex_) { return wire_count_ + older_ != 0; }
    bool due_locked() const noexcept VELMO_REQUIRES(mutex_) { return departing_ || on_wire_locked(); }
    // Due, leaving out copies of head's own request (before it has left,
    // only writes that ended unclear put those on the wire): their answers
    // are its own, and its timer brings the next copy.
    bool due_before_locked(uint64_t head) const noexcept VELMO_REQUIRES(mutex_);
    bool head_left_locked(uint64_t head) const noexcept VELMO_REQUIRES(mutex_) {
        return head != 0 && head == tracked_ && tracked_left_at_.has_value();
    }
    bool must_hold_locked(uint64_t head) const noexcept VELMO_REQUIRES(mutex_) {
        return due_before_locked(head) && !head_left_locked(head);
    }
    engine_ms_t hold_end_locked() const noexcept VELMO_REQUIRES(mutex_);
    // Ends a hold if one waits and nothing is due; true: wake.
    bool release_hold_locked() noexcept VELMO_REQUIRES(mutex_);
    void push_copy_locked(copy_t copy) noexcept VELMO_REQUIRES(mutex_);

    // The leaf lock of the accounting.
    mutable mutex_t mutex_;
    state_t state_ VELMO_GUARDED_BY(mutex_) = state_t::settled;
    // The awaited copy's due time.
    engine_ms_t due_ VELMO_GUARDED_BY(mutex_){0};
    // The request armed last, and where the stream stood when its first
    // sent copy left (none: it has not left).
    uint64_t tracked_ VELMO_GUARDED_BY(mutex_) = 0;
    std::optional<uint64_t> tracked_left_at_ VELMO_GUARDED_BY(mutex_);
    // The request whose copy waits in the ring (or left it last), and the
    // one whose copy is being written.
    uint64_t ring_ VELMO_GUARDED_BY(mutex_) = 0;
    uint64_t departing_request_ VELMO_GUARDED_BY(mutex_) = 0;
    bool departing_ VELMO_GUARDED_BY(mutex_) = false;
    // Where the stream stood when the last copy left; an expiry's stale
    // mark waits for the receive loop.
    uint64_t last_left_at_ VELMO_GUARDED_BY(mutex_) = 0;
    std::optional<uint64_t> stale_mark_ VELMO_GUARDED_BY(mutex_);
    // The copies on the wire, oldest first, in a ring of wire_slots; older_
    // more left before all of them.
    std::array<copy_t, wire_slots> wire_ VELMO_GUARDED_BY(mutex_){};
    uint32_t wire_first_ VELMO_GUARDED_BY(mutex_) = 0;
    uint32_t wire_count_ VELMO_GUARDED_BY(mutex_) = 0;
    uint32_t older_ VELMO_GUARDED_BY(mutex_) = 0;
    engine_ms_t last_left_ VELMO_GUARDED_BY(mutex_){0};
    // When the latest read that did not fail began; none yet.
    std::optional<engine_ms_t> listened_ VELMO_GUARDED_BY(mutex_);
    // When the latest read that brought bytes ended; none yet.
    std::optional<engine_ms_t> last_received_ VELMO_GUARDED_BY(mutex_);
    // Frames that began before this offset are never judged.
    uint64_t given_up_at_ VELMO_GUARDED_BY(mutex_) = 0;
    // The transmit loop waits for its hold to end.
    bool holding_ VELMO_GUARDED_BY(mutex_) = false;
};

}  // namespace velmo
