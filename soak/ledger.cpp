#include "ledger.h"

#include <algorithm>

namespace soak {

void ledger_t::set_witness(witness_t witness) {
    std::lock_guard lock(mutex_);
    witness_ = std::move(witness);
}

void ledger_t::witness_locked(const char* what, token_t token) const {
    if (witness_) {
        witness_(what, token, completions_.empty() ? std::nullopt : std::optional(completions_.back()));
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
    if (found == by_token_.end()) {
        ++figures_.misattributed_unknown;
        witness_locked("answer of no request", token.value_or(0));
        return;
    }
    const uint32_t id = found->second;
    switch (entries_[id].state) {
        case state_t::completed:
            ++figures_.misattributed_duplicate;
            witness_locked("answer of a completed request", *token);
            return;
        case state_t::dropped_rejected:
        case state_t::dropped_ended:
        case state_t::lost:
            ++figures_.misattributed_dropped;
            witness_locked("answer of a dropped request", *token);
            return;
        case state_t::pushing:
        case state_t::queued:
            break;
    }
    pass_over_locked(entries_[id]);
    retire_locked(id, state_t::completed);
    completions_.push_back(*token);
}

// Everything surely ahead of completed in the queue has had its turn.
void ledger_t::pass_over_locked(const entry_t& completed) {
    for (const uint32_t id : std::vector<uint32_t>(live_)) {
        const entry_t& entry = entries_[id];
        const bool earlier_block = entry.push == completed.push && &entry < &completed;
        const bool queued_before = entry.ended != 0 && entry.ended < completed.began;
        if (!earlier_block && !queued_before) {
            continue;
        }
        if (entry.may_be_dropped) {
            retire_locked(id, state_t::dropped_rejected);
        } else {
            ++figures_.lost_skipped;
            witness_locked("request passed over", entry.token);
            retire_locked(id, state_t::lost);
        }
    }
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

std::vector<token_t> ledger_t::completions() const {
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
