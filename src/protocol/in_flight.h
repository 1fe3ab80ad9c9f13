// SPDX-License-Identifier: MIT
// The engine's accounting: the transmission of the head request that is in
// flight, and the copies on the wire whose answers are still due. Three
// threads move it (transmit, receive, timer), all under one leaf mutex: no
// other lock is ever taken while it is held, and each transition returns
// what its caller must do once it has let go of it (wake a thread, cancel a
// timer, drop stale frames).
//
// The transmission:
//
//              transmit             transmit                  receive
//   settled -----------> armed ------------> in_ring ------------------> left
//      ^      timer added         frame written,     ring drained into the
//      |      (awaited = id)      or a copy waiting  device (a write that
//      |                          there serves       failed outright puts
//      |                                             no copy on the wire;
//      |                                             one that failed
//      |                                             unclear puts one there
//      |                                             but the head has not
//      |                                             left by it)
//      |                              |                 |                  |
//      |                              +-----------------+------------------+
//      |                                                |  receive: judged (a frame
//      |                                                |           judged against the head)
//      |                                                |  timer:   expired (the awaited
//      |                                                v           id's timer fired)
//      +--------------------------------------- judged or expired (awaited = 0)
//          transmit, once woken: the next transmission (a retransmission
//          of the head, or the next head) is armed
//
// The copies on the wire: a FIFO of every frame that left and has had no
// answer, each with where the received stream stood and the time when it
// left. The device answers in order and the wire has no sequence numbers,
// so the rules go by where a frame began in the received stream:
//
// - A frame answers the oldest copy on the wire if it began after that copy
//   left, and if its checksum holds. A frame whose checksum fails is junk
//   that happened to hold a sync pair (one that swallowed the start of a
//   real frame is searched again by the parser and never gets here):
//   judged, it is a rejection, but it answers nothing.
// - A frame is judged against the head only if it began after the head's
//   first copy left, and after the last give-up of unanswered copies. A head
//   that was armed but never left can never be completed.
// - A head that never left is held back while copies are on the wire, or
//   one of another request taken from the ring is still being written
//   (their answers would be taken for its own), until they have been answered or
//   quiet_ms have passed since the last one left and a read of the device
//   begun after that has come back without failing (time spent in a
//   stalled transfer, in a reconnection or in failing reads is no quiet: an
//   answer may be waiting in the device all along); then the receive thread
//   first drops every incomplete frame that began before that moment (it may
//   hide a due answer) and gives up what is still unanswered:
//
//                 transmit                   receive: the last copy on the wire
//   (sending) --------------> holding ---------------------------------------> (sending)
//             head never left,          answered, or a read begun quiet_ms
//             copies on the wire        after the last copy left came back:
//                                       stale frames dropped, the rest given up
//
// With every copy answered, which is the rule, nothing is held. A connection
// inherits the copies its predecessor left unanswered (how many, and when
// the last one left) and holds its first request by the same rule.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "io/read_stream.h"
#include "io/ring_buffer.h"
#include "lock_annotations.h"
#include "protocol/clock.h"
#include "protocol/event.h"
#include "protocol/request_queue.h"

namespace velmo {

// A record's timer id is written by the transmit thread and read by
// response dispatch through the head's slot, outside the queue's mutex.
inline std::atomic_ref<int32_t> timer_id_of(request_record_t& record) noexcept {
    return std::atomic_ref<int32_t>(record.timer_id);
}

// What one connection leaves the next: its copies still unanswered.
struct unanswered_copies_t {
    uint32_t count = 0;
    // When the last of them left, on the engine's clock.
    engine_ms_t last_left{};
};

// A frame as the receive thread hands it to the accounting.
struct arrival_t {
    // Where in the received stream its first byte lies.
    uint64_t offset;
    // It can be an answer: its checksum holds.
    bool answer_shaped;
};

class in_flight_t {
public:
    // Wait of an engine read while no answer is awaited: short, because a
    // frame may enter the ring at any moment and must not wait behind it.
    static constexpr int32_t poll_ms = 1;
    // Longest wait for a frame the transmit loop is about to write. It ends
    // as soon as the frame is there; running out only means a slow thread.
    static constexpr int32_t imminent_wait_ms = 100;
    // Longest wait for a frame while nothing is queued. The device is then
    // polled once, so that a device gone away is reported and a frame it
    // sent unasked does not linger; a push ends the wait at once, so this
    // costs no latency, only how soon those two are noticed. Each poll wakes
    // the receive thread twice (the wait's end, the 1 ms read), so this sets
    // what an idle connection costs: 4 wake-ups a second.
    static constexpr int32_t idle_wait_ms = 500;
    // Longest wait of one engine read while an answer is awaited. Longer
    // reads mean fewer time-outs (each one a small chance of losing an
    // answer that completes just then); shorter ones let DestroyDevice end
    // the receive thread sooner when the device is silent. Devices answer in
    // milliseconds, so a time-out here nearly always means silence.
    static constexpr int32_t longest_read_ms = 100;
    // How long after the last copy left its answer is still awaited before
    // a request is sent that the answer could be taken for.
    static constexpr int32_t quiet_ms = 1000;
    // Copies on the wire kept with where and when they left; older ones are
    // only counted (a device that has taken this many copies without
    // answering is not answering them).
    static constexpr uint32_t wire_slots = 32;

    // ring: the outgoing ring, asked only its fill level; queue: the
    // requests the engine sends; clock: the engine's. None is owned.
    in_flight_t(const io_ring_buffer_base_t& ring, request_queue_t& queue, const iengine_clock_t& clock,
                unanswered_copies_t inherited = {}) noexcept;
    in_flight_t(const in_flight_t&) = delete;
    in_flight_t& operator=(const in_flight_t&) = delete;

    engine_ms_t now() const noexcept { return clock_.now(); }

    // ---- Transmit thread ----

    // With bytes in the ring: they are the copy of head's latest
    // transmission, which will serve a new one. The slot alone does not tell
    // (a cleared queue refills slot 0), the timer id does.
    bool copy_serves(request_record_t& head) const VELMO_EXCLUDES(mutex_);
    // Settled -> armed. Runs in the timer service's publish, under its
    // mutex, before any pass can fire timer_id; due: when it fires.
    void armed(request_record_t& head, int32_t timer_id, engine_ms_t due) VELMO_EXCLUDES(mutex_);
    // Armed -> in the ring: head's frame went into the ring, or (written
    // false) a copy waiting there serves. The caller then wakes a receive
    // loop that waits for the frame (ring_filled()).
    void in_ring(const request_record_t& head, bool written) VELMO_EXCLUDES(mutex_);
    // head never left while copies are on the wire.
    bool must_hold(request_record_t& head) const VELMO_EXCLUDES(mutex_);
    // Sending -> holding; true when the loop must wait for its wake, which
    // whoever ends the hold sets; false when nothing is due any more. The
    // caller then wakes the receive loop (ring_filled()), which ends holds.
    bool hold() VELMO_EXCLUDES(mutex_);

    // ---- Timer thread ----

    // Any -> settled, when id is the awaited transmission's timer (true: the
    // transmit loop must be woken). An incomplete frame that began before
    // that transmission left cannot be its answer: the receive loop is told
    // where the stream stood then (take_stale_mark).
    bool expire(int32_t id) VELMO_EXCLUDES(mutex_);

    // ---- Receive thread ----

    // The ring is about to be drained: what signalled its frame is spent,
    // and until left() the frame counts as on the wire (an empty ring must
    // not let the next request past a copy being written).
    void taking_ring() VELMO_EXCLUDES(mutex_);
    // In the ring -> left: the ring's bytes were written to the device with
    // the stream at offset, with outcome nothing_left when nothing was
    // written. They are one frame (the transmit loop writes only into an
    // empty ring). A copy whose write ended unclear is on the wire, since
    // its answer may come, but does not count as its request's having left:
    // a frame after it is no sign that the device heard the request, and
    // may be an answer the device owed before. True when a holding loop
    // must be woken (the frame did not go after all).
    bool left(uint64_t offset, write_outcome_t outcome) VELMO_EXCLUDES(mutex_);
    // Since the last call, the awaited transmission expired: the stream
    // offset at which it left (frames that began before are stale).
    std::optional<uint64_t> take_stale_mark() VELMO_EXCLUDES(mutex_);
    // A frame arrived with head (null: none queued) at the queue's head.
    // True when it is to be judged against head (then the transmission is
    // settled: its timer must bring no retransmission, not even while a
    // callback runs). wake: it answered the last copy a holding loop waited
    // for.
    bool arrived(request_record_t* head, const arrival_t& frame, bool& wake) VELMO_EXCLUDES(mutex_);
    // A read of the device that began at begun came back without failing
    // (with bytes or at its time-out): whatever the device had to send by
    // then has been asked for.
    void listened(engine_ms_t begun) VELMO_EXCLUDES(mutex_);
    // A hold has outlasted its quiet_ms, and the device was read since: the
    // caller drops the incomplete frames that began before stream_end, then
    // calls give_up.
    bool hold_over() const VELMO_EXCLUDES(mutex_);
    // Gives up the copies still unanswered with the stream at stream_end;
    // true when a holding loop must be woken.
    bool give_up(uint64_t stream_end) VELMO_EXCLUDES(mutex_);
    // Waits for a frame to enter the ring instead of reading the device,
    // and returns true, when one is about to (the device has nothing to say
    // before it has the frame); a wait that ran out makes the next call
    // return false whatever happens, so the device is read at least every
    // other pass. With nothing queued or awaited, waits up to idle_wait_ms
    // and returns true only if a frame came (or the engine stops), false to
    // have the device polled.
    bool await_frame();
    // How long the next device read may wait: long only while the awaited
    // transmission has left and nothing can enter the ring before its timer
    // is due, or while a request is held back for answers still due (no
    // longer than the hold's end); otherwise a poll, so outgoing frames
    // never wait behind it.
    int32_t read_wait_ms() const VELMO_EXCLUDES(mutex_);

    // ---- Any thread ----

    // Wakes a receive loop waiting in await_frame.
    void ring_filled() noexcept { ring_filled_.set(); }
    // What a connection leaves its successor; once its threads have ended.
    unanswered_copies_t unanswered() const VELMO_EXCLUDES(mutex_);

private:
    enum class state_t { settled, armed, in_ring, left };

    struct copy_t {
        uint64_t offset;  // where the received stream stood when it left
        engine_ms_t time;
        // Which of the requests armed so far it is a copy of (0: one the
        // last connection left).
        uint64_t request;
    };

    // A frame is about to enter the ring: a request waits that is not held
    // back, and none is in flight (the transmit loop sends within its next
    // pass: every judged frame and every expiry also wakes it), or a timer
    // has been armed for a transmission whose frame is being written now.
    bool send_imminent() const;
    // Nothing queued, nothing awaited, nothing in the ring: only a push can
    // bring the next frame.
    bool idle() const;
    bool on_wire_locked() const noexcept VELMO_REQUIRES(mutex_) { return wire_count_ + older_ != 0; }
    // Copies on the wire, or one being written.
    bool due_locked() const noexcept VELMO_REQUIRES(mutex_) { return departing_ || on_wire_locked(); }
    // The same, leaving out copies of head's own request (before it has
    // left, only writes that ended unclear put those on the wire): their
    // answers are its own, and its timer brings the next copy.
    bool due_before_locked(request_record_t& head) const noexcept VELMO_REQUIRES(mutex_);
    // head's first copy has left.
    bool head_left_locked(request_record_t& head) const noexcept VELMO_REQUIRES(mutex_);
    bool must_hold_locked(request_record_t& head) const noexcept VELMO_REQUIRES(mutex_);
    // Ends a hold if one waits and nothing is on the wire; true: wake.
    bool release_hold_locked() noexcept VELMO_REQUIRES(mutex_);
    void push_copy_locked(copy_t copy) noexcept VELMO_REQUIRES(mutex_);

    const io_ring_buffer_base_t& ring_;
    request_queue_t& queue_;
    const iengine_clock_t& clock_;
    // Set once a transmission is in the ring (or a hold began); reset as the
    // receive loop takes it. Its own mutex, never taken under mutex_.
    auto_reset_event_t ring_filled_;
    // Receive thread only: the last wait for an imminent frame ran out.
    bool imminent_missed_ = false;

    // The leaf lock of the accounting.
    mutable mutex_t mutex_;
    state_t state_ VELMO_GUARDED_BY(mutex_) = state_t::settled;
    // Id of the awaited transmission's timer; 0 while settled. Stale timers
    // find it changed.
    int32_t awaited_id_ VELMO_GUARDED_BY(mutex_) = 0;
    // When that timer is due.
    engine_ms_t due_ VELMO_GUARDED_BY(mutex_){0};
    // The latest transmission armed, and where the stream stood when the
    // first copy of its request left (none yet: the request never left).
    int32_t tracked_id_ VELMO_GUARDED_BY(mutex_) = 0;
    std::optional<uint64_t> tracked_left_at_ VELMO_GUARDED_BY(mutex_);
    // The slot whose frame went into the ring last, and the transmission
    // under which the copy waiting there (or left last) travels.
    const request_record_t* ring_record_ VELMO_GUARDED_BY(mutex_) = nullptr;
    int32_t ring_id_ VELMO_GUARDED_BY(mutex_) = 0;
    // Where the stream stood when the last frame left; at an expiry, that
    // mark waits here for the receive loop.
    uint64_t last_left_at_ VELMO_GUARDED_BY(mutex_) = 0;
    std::optional<uint64_t> stale_mark_ VELMO_GUARDED_BY(mutex_);
    // The copies on the wire, oldest first, in a ring of wire_slots; older_
    // more left before all of them.
    std::array<copy_t, wire_slots> wire_ VELMO_GUARDED_BY(mutex_){};
    uint32_t wire_first_ VELMO_GUARDED_BY(mutex_) = 0;
    uint32_t wire_count_ VELMO_GUARDED_BY(mutex_) = 0;
    uint32_t older_ VELMO_GUARDED_BY(mutex_) = 0;
    // When the last copy left.
    engine_ms_t last_left_ VELMO_GUARDED_BY(mutex_){0};
    // When the latest read that came back without failing began; none yet on
    // this connection.
    std::optional<engine_ms_t> listened_ VELMO_GUARDED_BY(mutex_);
    // Frames that began before this offset are never judged: the copies
    // they could answer were given up.
    uint64_t given_up_at_ VELMO_GUARDED_BY(mutex_) = 0;
    // The transmit loop waits for its hold to end; whoever ends it wakes it.
    bool holding_ VELMO_GUARDED_BY(mutex_) = false;
    // The ring's frame is being written to the device.
    bool departing_ VELMO_GUARDED_BY(mutex_) = false;
    // Requests armed so far, and which of them the copy in the ring and the
    // one being written belong to.
    uint64_t tracked_request_ VELMO_GUARDED_BY(mutex_) = 0;
    uint64_t ring_request_ VELMO_GUARDED_BY(mutex_) = 0;
    uint64_t departing_request_ VELMO_GUARDED_BY(mutex_) = 0;
};

}  // namespace velmo
