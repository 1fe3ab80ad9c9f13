// SPDX-License-Identifier: MIT
#include "ledger.h"

#include <algorithm>

namespace soak {

void ledger_t::set_witness(witness_t witness) {
    std::lock_guard lock(mutex_);
    witness_ = std::move(witness);
}

void ledger_t::set_departed(departed_t departed) {
    std::lock_guard lock(mutex_);
    departed_ = std::move(departed);
}

void ledger_t::witness_locked(const char* what, token_t token, std::optional<token_t> carried) const {
    if (witness_) {
        witness_(what, token,
                 completions_.empty() ? std::nullopt : std::optional(completions_.back().request), carried);
    }
}

uint32_t ledger_t::begin_push(std::span<const token_t> tokens, push_kind_t kind) {
    std::lock_guard lock(mutex_);
    const uint64_t began = ++clock_;
    const auto ticket = static_cast<uint32_t>(pushes_.size());
    pushes_.push_back({static_cast<uint32_t>(entries_.size()), static_cast<uint32_t>(tokens.size()), kind});
    for (const token_t token : tokens) {
        const auto id = static_cast<uint32_t>(entries_.size());
        entries_.push_back({token, ticket, began});
        entries_.back().may_be_dropped = clear_window_;
        // The workload makes every frame unique; a second one would make
        // its answer ambiguous, so the first keeps the token.
        if (!by_token_.emplace(token, id).second) {
            ++figures_.equal_frames;
        }
        live_.push_back(id);
    }
    return ticket;
}

void ledger_t::end_push(uint32_t ticket, int32_t result) {
    std::lock_guard lock(mutex_);
    push_t& push = pushes_[ticket];
    const uint64_t ended = ++clock_;
    push.queued = result == 0;
    if (push.queued) {
        (push.kind == push_kind_t::command ? figures_.commands : figures_.blocks) += push.count;
        if (push.kind != push_kind_t::command) {
            ++trains_locked(push.kind).pushed;
        }
    } else {
        ++figures_.refused;
    }
    for (uint32_t id = push.first; id < push.first + push.count; ++id) {
        entry_t& entry = entries_[id];
        entry.ended = ended;
        if (entry.state != state_t::pushing) {
            continue;  // settled while the export ran
        }
        if (push.queued) {
            entry.state = state_t::queued;
        } else {
            by_token_.erase(entry.token);
            live_.erase(std::find(live_.begin(), live_.end(), id));
            retired_.notify_all();
        }
    }
}

void ledger_t::close_clear_window_locked() {
    clear_window_ = false;
    callback_began_ = ++clock_;
}

// The queue is emptied on the receive thread at some moment between the
// previous callback and the next one, this one's start or end: what was
// queued before the previous callback began surely goes; what was pushed
// since may go or stay.
void ledger_t::on_rejected() {
    std::lock_guard lock(mutex_);
    const uint64_t previous_callback = callback_began_;
    close_clear_window_locked();
    ++figures_.rejections_reported;
    for (const uint32_t id : std::vector<uint32_t>(live_)) {
        entry_t& entry = entries_[id];
        if (entry.ended != 0 && entry.ended < previous_callback) {
            retire_locked(id, state_t::dropped_rejected);
        } else {
            entry.may_be_dropped = true;
        }
    }
    clear_window_ = true;
}

void ledger_t::on_response(std::optional<token_t> token) {
    std::lock_guard lock(mutex_);
    close_clear_window_locked();
    const auto found = token ? by_token_.find(*token) : by_token_.end();
    if (found != by_token_.end()) {
        const state_t state = entries_[found->second].state;
        if ((state == state_t::pushing || state == state_t::queued) && may_be_oldest_locked(found->second)) {
            credit_locked(found->second, true);
            return;
        }
    }
    wrong_locked(token);
}

// Whether ahead was queued surely before behind: an earlier block of the
// same train, or a push that returned before behind's began.
bool ledger_t::surely_ahead_locked(uint32_t ahead, uint32_t behind) const {
    const entry_t& a = entries_[ahead];
    const entry_t& b = entries_[behind];
    return (a.push == b.push && ahead < behind) || (a.ended != 0 && a.ended < b.began);
}

// A request may be the head unless one that surely stayed queued is
// surely ahead of it.
bool ledger_t::may_be_oldest_locked(uint32_t id) const {
    return std::none_of(live_.begin(), live_.end(), [&](uint32_t other) {
        return other != id && !entries_[other].may_be_dropped && surely_ahead_locked(other, id);
    });
}

// The request a host credits with a wrong answer: its oldest, passing over
// those that a -104 may have emptied out. Everything surely ahead of a
// live request is earlier in live_, so the first one that surely stayed
// has none ahead of it that stayed.
std::optional<uint32_t> ledger_t::oldest_locked() const {
    if (live_.empty()) {
        return std::nullopt;
    }
    const auto stayed =
        std::find_if(live_.begin(), live_.end(), [&](uint32_t id) { return !entries_[id].may_be_dropped; });
    return stayed == live_.end() ? live_.front() : *stayed;
}

// The host takes the answer as id's: whatever surely went ahead of it went
// with a -104's emptying.
void ledger_t::credit_locked(uint32_t id, bool right) {
    for (const uint32_t other : std::vector<uint32_t>(live_)) {
        if (other != id && surely_ahead_locked(other, id)) {
            retire_locked(other, state_t::dropped_rejected);
        }
    }
    retire_locked(id, state_t::completed);
    completions_.push_back({entries_[id].token, right});
}

void ledger_t::wrong_locked(std::optional<token_t> carried) {
    const std::optional<uint32_t> oldest = oldest_locked();
    if (!oldest) {
        ++figures_.misattributed_empty;
        witness_locked("completion while nothing was queued", carried.value_or(0), carried);
        return;
    }
    const auto found = carried ? by_token_.find(*carried) : by_token_.end();
    if (found == by_token_.end()) {
        ++figures_.misattributed_unknown;
    } else if (const state_t state = entries_[found->second].state;
               state == state_t::pushing || state == state_t::queued) {
        ++figures_.misattributed_later;
    } else {
        ++figures_.misattributed_settled;
    }
    const token_t credited = entries_[*oldest].token;
    witness_locked("wrong completion: this request was credited with another's answer", credited,
                   carried ? carried : std::optional<token_t>(0));
    if (departed_ && !departed_(credited)) {
        ++figures_.never_left;
        witness_locked("completion of a request that never reached the device", credited);
    }
    credit_locked(*oldest, false);
}

void ledger_t::retire_locked(uint32_t id, state_t state) {
    entries_[id].state = state;
    live_.erase(std::find(live_.begin(), live_.end(), id));
    switch (state) {
        case state_t::completed:
            ++figures_.completed;
            break;
        case state_t::dropped_rejected:
            ++figures_.dropped_rejected;
            break;
        case state_t::dropped_ended:
            ++figures_.dropped_ended;
            break;
        case state_t::pushing:
        case state_t::queued:
        case state_t::lost:
            break;
    }
    retired_.notify_all();
}

void ledger_t::on_connection_ended() {
    std::lock_guard lock(mutex_);
    close_clear_window_locked();
    for (const uint32_t id : std::vector<uint32_t>(live_)) {
        retire_locked(id, state_t::dropped_ended);
    }
}

size_t ledger_t::live() const {
    std::lock_guard lock(mutex_);
    return live_.size();
}

bool ledger_t::wait_live_below(size_t limit, std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    return retired_.wait_until(lock, deadline, [&] { return live_.size() < limit; });
}

void ledger_t::finish() {
    std::lock_guard lock(mutex_);
    for (const uint32_t id : std::vector<uint32_t>(live_)) {
        if (entries_[id].may_be_dropped) {
            retire_locked(id, state_t::dropped_rejected);
        } else {
            ++figures_.lost_unanswered;
            witness_locked("request never answered", entries_[id].token);
            retire_locked(id, state_t::lost);
        }
    }
}

train_figures_t& ledger_t::trains_locked(push_kind_t kind) {
    return kind == push_kind_t::image ? figures_.images : figures_.firmware;
}

// A train's outcome is its worst block's: lost, then reported, then ended.
void ledger_t::settle_trains_locked(ledger_figures_t& figures) const {
    for (const push_t& push : pushes_) {
        if (push.kind == push_kind_t::command || !push.queued) {
            continue;
        }
        train_figures_t& trains = push.kind == push_kind_t::image ? figures.images : figures.firmware;
        const auto blocks = std::span(entries_).subspan(push.first, push.count);
        const auto any = [&](state_t state) {
            return std::any_of(blocks.begin(), blocks.end(),
                               [&](const entry_t& e) { return e.state == state; });
        };
        if (any(state_t::lost)) {
            ++trains.lost;
        } else if (any(state_t::dropped_rejected)) {
            ++trains.reported;
        } else if (any(state_t::dropped_ended)) {
            ++trains.ended;
        } else if (!any(state_t::pushing) && !any(state_t::queued)) {
            ++trains.whole;
        }
    }
}

ledger_figures_t ledger_t::figures() const {
    std::lock_guard lock(mutex_);
    ledger_figures_t figures = figures_;
    settle_trains_locked(figures);
    return figures;
}

std::vector<completion_t> ledger_t::completions() const {
    std::lock_guard lock(mutex_);
    return completions_;
}

std::vector<std::vector<token_t>> ledger_t::whole_trains() const {
    std::lock_guard lock(mutex_);
    std::vector<std::vector<token_t>> trains;
    for (const push_t& push : pushes_) {
        if (push.kind == push_kind_t::command || !push.queued) {
            continue;
        }
        const auto blocks = std::span(entries_).subspan(push.first, push.count);
        if (std::all_of(blocks.begin(), blocks.end(),
                        [](const entry_t& e) { return e.state == state_t::completed; })) {
            auto& train = trains.emplace_back();
            for (const entry_t& block : blocks) {
                train.push_back(block.token);
            }
        }
    }
    return trains;
}

}  // namespace soak
