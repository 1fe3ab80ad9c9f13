#include "protocol/in_flight.h"

namespace velmo {

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): goes with the clock-based accounting
void in_flight_t::armed(request_record_t& head, int32_t timer_id, int64_t due_ns) noexcept {
    timer_id_of(head).store(timer_id);
    // The due time first: whoever sees the new id sees when it is due.
    awaited_due_ns_.store(due_ns);
    awaited_timer_id_.store(timer_id);
    last_armed_id_ = timer_id;
}

void in_flight_t::in_ring() noexcept {
    in_ring_timer_id_.store(last_armed_id_);
    ring_filled_.set();
}

bool in_flight_t::expire(int32_t id) noexcept {
    int32_t expected = id;
    if (id == 0 || !awaited_timer_id_.compare_exchange_strong(expected, 0)) {
        return false;
    }
    stale_mark_.store(left_at_.load() + 1);
    return true;
}

std::optional<uint64_t> in_flight_t::take_stale_mark() noexcept {
    const uint64_t mark = stale_mark_.exchange(0);
    return mark == 0 ? std::nullopt : std::optional<uint64_t>(mark - 1);
}

bool in_flight_t::quiet_over(int32_t id) noexcept {
    int32_t expected = id;
    if (id == 0 || !quiet_timer_id_.compare_exchange_strong(expected, 0)) {
        return false;
    }
    give_up_answers();
    return holding_.exchange(false);
}

bool in_flight_t::hold() noexcept {
    holding_.store(true);
    // Cleared by someone else meanwhile: their wake is on its way.
    return unanswered_.load() != 0 || !holding_.exchange(false);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): goes with the clock-based accounting
void in_flight_t::leaving_ring(uint32_t pass, uint64_t received) noexcept {
    ring_filled_.reset();
    left_at_.store(received);
    last_left_pass_.store(pass);
    unanswered_.fetch_add(1);
}

bool in_flight_t::frame_arrived(request_record_t* head, bool& wake) noexcept {
    uint32_t before = unanswered_.load();
    while (before != 0 && !unanswered_.compare_exchange_weak(before, before - 1)) {
    }
    wake = before == 1 && holding_.exchange(false);
    return head != nullptr && (before == 0 || timer_id_of(*head).load() != 0);
}

bool in_flight_t::send_imminent() const noexcept {
    if (ring_.used() != 0) {
        return false;
    }
    const int32_t awaited = awaited_timer_id_.load();
    if (awaited != 0 && awaited == in_ring_timer_id_.load()) {
        return false;
    }
    request_record_t* head = queue_.peek();
    return head != nullptr && !must_hold(*head);
}

bool in_flight_t::idle() const noexcept {
    return awaited_timer_id_.load() == 0 && ring_.used() == 0 && queue_.count() == 0;
}

bool in_flight_t::await_frame() {
    if (!imminent_missed_ && send_imminent()) {
        imminent_missed_ = !ring_filled_.wait_for(std::chrono::milliseconds(imminent_wait_ms));
        return true;
    }
    imminent_missed_ = false;
    return idle() && ring_filled_.wait_for(std::chrono::milliseconds(idle_wait_ms));
}

int32_t in_flight_t::read_wait_ms() const noexcept {
    const int32_t awaited = awaited_timer_id_.load();
    if (ring_.used() != 0 || (awaited != 0 && awaited != in_ring_timer_id_.load())) {
        return poll_ms;
    }
    if (awaited == 0) {
        // While a request is held back for answers still due, nothing enters
        // the ring before one comes or the quiet timer ends the hold.
        return holding_.load() ? longest_read_ms : poll_ms;
    }
    const int64_t left_ms = (awaited_due_ns_.load() - now_ns()) / 1000000;
    if (left_ms <= poll_ms) {
        return poll_ms;
    }
    return static_cast<int32_t>(left_ms < longest_read_ms ? left_ms : longest_read_ms);
}

}  // namespace velmo
