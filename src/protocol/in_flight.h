// The transmission of the head request that is in flight: from the timer
// armed for it to its answer or expiry. Three threads move it, and the
// receive loop reads from it how long it may wait on the device.
//
//              transmit             transmit                  receive
//   (settled) ----------> armed ------------> in the ring ------------> left the ring
//       ^      timer added        frame written,              ring drained
//       |      (awaited = id)     or a copy waiting           into the device
//       |                         there serves
//       |                         (in ring = id)
//       |                           |                |                |
//       |                           +----------------+----------------+
//       |                                            |  receive: answered (any frame
//       |                                            |           judged against the head)
//       |                                            |  timer:   expired (the awaited
//       |                                            v           id's timer fired)
//       +------------------------------- answered or expired (awaited = 0)
//                transmit, once woken: the next transmission (a retransmission
//                of the head, or the next head) is armed
//
// "in the ring" and "left the ring" differ only in whether the ring holds
// bytes: with the awaited id equal to the in-ring id, an empty ring means
// the frame has left. Between arming and writing, the two ids differ. A
// transmission armed while a copy of the same frame still waits in the ring
// goes to "in the ring" without a write.
//
// Beside it, the frames on the wire. Each frame that leaves for the device
// counts as unanswered until a frame arrives (the device answers in order,
// and the wire has no sequence numbers to say which frame an answer is for).
// So after a retransmission, the answers to the earlier copies are still on
// their way when the request completes; judged against the next request they
// would complete it with the wrong answer. Hence a head that was never sent
// is held back while any frame is unanswered, and a frame that arrives then
// is dropped unjudged:
//
//                 transmit                  receive: the last unanswered
//   (sending) --------------> holding --------------------------------> (sending)
//             head never sent,          frame arrived
//             unanswered > 0,           timer: the quiet timer fired, 1000 ms
//             quiet timer armed         after the last frame left; the
//                                       unanswered frames are given up
//
// With every frame answered, which is the rule, nothing is held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "io/ring_buffer.h"
#include "protocol/event.h"
#include "protocol/request_queue.h"

namespace velmo {

// A record's timer id is written by the transmit thread and read by
// response dispatch through the head's slot, outside the queue's mutex.
inline std::atomic_ref<int32_t> timer_id_of(request_record_t& record) noexcept {
    return std::atomic_ref<int32_t>(record.timer_id);
}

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
    // costs no latency, only how soon those two are noticed.
    static constexpr int32_t idle_wait_ms = 100;
    // Longest wait of one engine read while an answer is awaited. Longer
    // reads mean fewer time-outs (each one a small chance of losing an
    // answer that completes just then); shorter ones let DestroyDevice end
    // the receive thread sooner when the device is silent. Devices answer in
    // milliseconds, so a time-out here nearly always means silence.
    static constexpr int32_t longest_read_ms = 100;

    // ring: the outgoing ring whose emptiness tells "in" from "left"; queue:
    // the requests the engine sends. Neither is owned; both are only read.
    in_flight_t(const io_ring_buffer_base_t& ring, request_queue_t& queue) noexcept
        : ring_(ring), queue_(queue) {}
    in_flight_t(const in_flight_t&) = delete;
    in_flight_t& operator=(const in_flight_t&) = delete;

    static int64_t now_ns() noexcept {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // ---- Transmit thread ----

    // With bytes in the ring: they are the copy of head's latest
    // transmission, which will serve a new one. The slot alone does not
    // tell (a cleared queue refills slot 0), the timer id does.
    bool copy_serves(request_record_t& head) noexcept {
        return &head == last_sent_ && timer_id_of(head).load() == last_armed_id_;
    }
    // Settled -> armed. Runs in the timer service's publish, under its
    // mutex, before any pass can fire timer_id, which is due at due_ns.
    void armed(request_record_t& head, int32_t timer_id, int64_t due_ns) noexcept;
    // head's frame went into the ring.
    void written(const request_record_t& head) noexcept { last_sent_ = &head; }
    // Armed -> in the ring; wakes a receive loop that waits for the frame.
    void in_ring() noexcept;

    // Sending -> holding: head was never sent while frames are unanswered.
    bool must_hold(request_record_t& head) const noexcept {
        return unanswered_.load() != 0 && timer_id_of(head).load() == 0;
    }
    // Timer passes from the one in which the last frame left to now.
    uint32_t passes_since_left(uint32_t now) const noexcept { return now - last_left_pass_.load(); }
    bool quiet_timer_armed() const noexcept { return quiet_timer_id_.load() != 0; }
    // Runs in the timer service's publish of the quiet timer.
    void quiet_timer_armed(int32_t id) noexcept { quiet_timer_id_.store(id); }
    // The unanswered frames are given up: their 1000 ms have passed.
    void give_up_answers() noexcept { unanswered_.store(0); }
    // True when the loop must wait for its wake, which whoever ends the hold
    // sets; false when it ended already.
    bool hold() noexcept;
    // Holding -> sending: the quiet timer left from a hold that the answers
    // ended, for cancelling; 0 when there is none.
    int32_t take_quiet_timer() noexcept { return quiet_timer_armed() ? quiet_timer_id_.exchange(0) : 0; }

    // ---- Timer thread ----

    // Any -> expired, when id is the awaited transmission's timer (true).
    // Takes no lock of the timer service's. An incomplete frame that began
    // before that transmission left cannot be its answer: the receive loop
    // is told where the stream stood then (take_stale_mark).
    bool expire(int32_t id) noexcept;
    // Holding -> sending, when id is the quiet timer; true when a holding
    // loop must be woken.
    bool quiet_over(int32_t id) noexcept;

    // ---- Receive thread ----

    // In the ring -> left the ring: the ring's bytes are about to be drained
    // into the device, and what signalled them is spent with them. They are
    // one frame (the transmit loop writes only into an empty ring), which
    // leaves in the timer service's pass, with received bytes received
    // before it.
    void leaving_ring(uint32_t pass, uint64_t received) noexcept;
    // Since the last call, the awaited transmission expired: the count of
    // bytes received before it left (frames that began before are stale);
    // none otherwise.
    std::optional<uint64_t> take_stale_mark() noexcept;
    // A frame arrived with head (null: none queued) at the queue's head.
    // False when it is not to be judged: nothing is queued, or frames are
    // unanswered and head was never sent, so the frame answers an earlier
    // request. wake: it was the last answer that a holding loop waits for.
    bool frame_arrived(request_record_t* head, bool& wake) noexcept;
    // Any -> answered: a frame has been judged against the head, so its
    // timer must bring no retransmission, not even while a callback runs.
    void answered() noexcept { awaited_timer_id_.store(0); }
    // Waits for a frame to enter the ring instead of reading the device,
    // and returns true, when one is about to (the device has nothing to say
    // before it has the frame); a wait that ran out makes the next call
    // return false whatever happens, so the device is read at least every
    // other pass. With nothing queued or awaited, waits up to idle_wait_ms
    // and returns true only if a frame came (or the engine stops), false to
    // have the device polled.
    bool await_frame();
    // How long the next device read may wait: long only while the awaited
    // transmission has left the ring and nothing can enter the ring before
    // its timer is due, or while a request is held back for answers still
    // due; otherwise a poll, so outgoing frames never wait behind it.
    int32_t read_wait_ms() const noexcept;

    // ---- Stopping ----

    // Releases a receive loop that waits for a frame that will never come.
    void release() noexcept { ring_filled_.set(); }

private:
    // A frame is about to enter the ring: a request waits that is not held
    // back, and none is in flight (the transmit loop sends within its next
    // pass: every judged frame and every expiry that clears the awaited id
    // also wakes it), or a timer has been armed for a transmission whose
    // frame is being written right now.
    bool send_imminent() const noexcept;
    // Nothing queued, nothing awaited, nothing in the ring: only a push can
    // bring the next frame (an answer still due then is dropped anyway; a
    // push held back for it has the device read).
    bool idle() const noexcept;

    const io_ring_buffer_base_t& ring_;
    request_queue_t& queue_;
    // Id of the awaited transmission's timer; 0 once it has been answered or
    // has expired. Stale timers find it changed.
    std::atomic<int32_t> awaited_timer_id_{0};
    // When that timer is due, as steady-clock nanoseconds.
    std::atomic<int64_t> awaited_due_ns_{0};
    // The awaited transmission whose frame is in the ring (or has left it).
    std::atomic<int32_t> in_ring_timer_id_{0};
    // Set once a transmission is in the ring; reset as the ring drains.
    auto_reset_event_t ring_filled_;
    // Transmit thread only: the slot whose frame went into the ring last,
    // and the timer armed for it last.
    const request_record_t* last_sent_ = nullptr;
    int32_t last_armed_id_ = 0;
    // Receive thread only: the last wait for an imminent frame ran out.
    bool imminent_missed_ = false;
    // Frames that left for the device and have had no answer. Raised and
    // lowered by the receive thread; zeroed when the answers are given up,
    // which happens only while the transmit loop holds (so nothing leaves).
    std::atomic<uint32_t> unanswered_{0};
    // The timer pass in which the last frame left; receive thread.
    std::atomic<uint32_t> last_left_pass_{0};
    // Bytes received before the last frame left; receive thread.
    std::atomic<uint64_t> left_at_{0};
    // At an expiry, left_at_ + 1; 0 when no expiry is pending for the
    // receive loop. Set by the timer thread, taken by the receive thread.
    std::atomic<uint64_t> stale_mark_{0};
    // The hold's timer, 1000 ms after the last frame left; 0 when none.
    std::atomic<int32_t> quiet_timer_id_{0};
    // The transmit loop waits for its hold to end. Whoever clears it sets
    // the loop's wake.
    std::atomic<bool> holding_{false};
};

}  // namespace velmo
