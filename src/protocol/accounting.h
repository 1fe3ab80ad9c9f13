// SPDX-License-Identifier: MIT
// The engine's accounting: which request is in flight, which copies are on
// the wire with their answers still due, and so which frame answers which
// request and when the next request may leave. Three threads feed it events
// (transmit, receive, timer) under one leaf mutex; each event returns the
// effects its caller carries out once the mutex is free. This table is the
// one statement of its rules; a request is named by the number the queue
// gave it (0: none, or a copy the last connection left).
//
// One line per rule, and a row of the test per line. Of head_ready's lines
// the first that fits applies; of any other event's, every one that fits.
// "Due": copies on the wire, or one being written, or an unknown backlog.
//
//  state     event, when                                    effects; what changes                  next
//  --------  ---------------------------------------------  -------------------------------------  --------
//  any       head_ready, another request's copy in ring     wait (that copy drains first)          same
//  backlog   head_ready, however many frames came           hold; no count of answers ends it      holding
//  any       head_ready, head never left, others' due       hold (until wake_transmit)             holding
//  any       head_ready, the head's own copy in the ring    renew (it serves: only a timer)        same
//  any       head_ready, otherwise                          send (a timer, then the frame)         same
//  any       armed(request, due)                            none; a new request has not left       armed
//  armed     into_ring                                      none; the ring's copy is the head's    in_ring
//  any       taking_ring                                    none; that copy is due while written   same
//  in_ring   left(sent)                                     none; copy due, the request has left   left
//  in_ring   left(unclear)                                  none; copy due, the request has not    left
//  in_ring   left(nothing_left)                             wake_transmit if a hold ends; no copy  left
//  unsettled expired (the latest timer)                     wake_transmit; stale mark: last copy   settled
//  settled   expired                                        none                                   settled
//  any       frame verifies, began after oldest copy left   that copy answered; a hold may end     same
//  any       frame fails its checksum                       answers no copy                        same
//  any       frame, head left, began after it and give-up   complete (positive), wake_transmit     settled
//  any       the same, not positive                         reject, wake_transmit                  settled
//  any       frame begun before the head left               not judged                             same
//  any       frame while the head never left                not judged                             same
//  any       read_returned, not failed                      none; heard at its begin, bytes at end same
//  any       read_returned, failed                          none; heard nothing                    same
//  any       receive_pass, stale mark, no byte growing_ms   drop_before(mark)                      same
//  any       receive_pass, stale mark, bytes within it      none; the frame still grows            same
//  holding   receive_pass, heard past the hold's end        give_up (drop all, then give_up)       holding
//  holding   receive_pass, bytes within quiet_ms            none; the device still sends           holding
//  holding   receive_pass, heard hold_limit_ms past copy    give_up, however the device sends      holding
//  holding   give_up(stream end)                            wake_transmit; copies, backlog gone    not hold
//
// After a give-up no frame begun before the stream end it names is judged.
// The hold's end: quiet_ms past the later of the last copy leaving and the
// last byte received, but no later than hold_limit_ms past the last copy.
// "Backlog": the connection inherited an unknown backlog (the device was
// still sending when the drain gave up). The time it comes with, the start
// of the connection whose drain gave up, counts as the last copy leaving:
// only a read begun after it that came back quiet, or the hold limit past
// it, ends the hold, by a give-up.
// Timers: the transmit loop arms them and tells only the latest one's expiry;
// their ids are the timer service's.
//
// A connection inherits the copies its predecessor left unanswered (how many,
// and when the last one left), and whether a backlog of unknown size comes
// before them: they stand before every frame of its stream. With every copy
// answered and no backlog, which is the rule, nothing is held.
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
    // Old answers of unknown number come first; only a give-up ends them.
    bool backlog_unknown = false;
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

    bool on_wire_locked() const noexcept VELMO_REQUIRES(mutex_) {
        return backlog_unknown_ || wire_count_ + older_ != 0;
    }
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
    // An inherited backlog of unknown size, due until a give-up.
    bool backlog_unknown_ VELMO_GUARDED_BY(mutex_) = false;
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
