// SPDX-License-Identifier: MIT
// The host's account of every request it queued, checked against every
// completion the library reports, in the host's own terms.
//
// The wire carries no sequence number, so a host takes each completion as
// the answer of its oldest request still unsettled: the library's queue is
// one FIFO. The device's answers carry the token of the request they
// answer, so the account knows what the host cannot: a completion must
// carry the token of the oldest unsettled request, and every one that does
// not is a wrong completion (a misattribution). A lasting shift, in which
// every completion carries the answer of the request before it, counts
// once per completion.
//
// Pushes that race leave their order open: of two pushes under way at
// once, either may be ahead in the queue. A request is the oldest when no
// other unsettled request was queued surely before it (its push returned
// before this one's began, or it is an earlier block of the same train).
//
// Drops the library reports: a third rejection (-104) drops everything
// queued when the queue is emptied, on the receive thread between the
// previous callback and the end of the error callback; DestroyDevice drops
// everything.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "sim/model/device_model.h"

namespace soak {

using sim::token_t;

enum class push_kind_t : uint8_t { command, image, firmware };

struct train_figures_t {
    uint64_t pushed = 0;
    uint64_t whole = 0;     // every block completed
    uint64_t reported = 0;  // cut short by a -104
    uint64_t ended = 0;     // cut short by DestroyDevice
    uint64_t lost = 0;      // cut short with nothing reported
};

struct ledger_figures_t {
    uint64_t commands = 0;  // queued
    uint64_t blocks = 0;
    uint64_t refused = 0;    // pushes the library did not queue
    uint64_t completed = 0;  // rightly or wrongly
    uint64_t dropped_rejected = 0;
    uint64_t dropped_ended = 0;
    uint64_t rejections_reported = 0;
    // Wrong completions, by the answer they carried instead of the oldest
    // unsettled request's:
    uint64_t misattributed_settled = 0;  // the answer of a request completed or dropped before
    uint64_t misattributed_later = 0;    // the answer of a request queued behind it
    uint64_t misattributed_unknown = 0;  // an answer of no request queued
    uint64_t misattributed_empty = 0;    // any answer, while nothing was queued
    // Completions of a request no copy of which had reached the device.
    uint64_t never_left = 0;
    uint64_t lost_unanswered = 0;  // still queued when the run ended
    // Frames queued twice, which would make their answers ambiguous: a
    // fault of the soak's workload, not of the library.
    uint64_t equal_frames = 0;
    train_figures_t images;
    train_figures_t firmware;

    uint64_t misattributions() const {
        return misattributed_settled + misattributed_later + misattributed_unknown + misattributed_empty;
    }
};

// One completion as the host takes it.
struct completion_t {
    token_t request;  // the oldest unsettled request, which the host credits
    bool right;       // whether the answer carried its token
};

class ledger_t {
public:
    // Told of every wrong completion and loss as it is found, with the
    // token of the request concerned, the one completed last before, and
    // for a wrong completion the token its answer carried; runs under the
    // ledger's lock, so it must not call the ledger.
    using witness_t = std::function<void(const char* what, token_t token, std::optional<token_t> before,
                                         std::optional<token_t> carried)>;
    void set_witness(witness_t witness);
    // Whether a copy of the request has reached the device; asked, under
    // the ledger's lock, of every request credited with a wrong answer.
    // Without one, every request counts as sent.
    using departed_t = std::function<bool(token_t token)>;
    void set_departed(departed_t departed);

    // Before the export that queues tokens (in queue order: a train's blocks
    // first to last). Returns the push's ticket.
    uint32_t begin_push(std::span<const token_t> tokens, push_kind_t kind);
    // With the export's result: 0 queued them all, anything else none.
    void end_push(uint32_t ticket, int32_t result);

    // From the callbacks: a positive answer carrying token (none when it
    // carries no token at all), a third rejection.
    void on_response(std::optional<token_t> token);
    void on_rejected();
    // Once DestroyDevice has returned.
    void on_connection_ended();

    size_t live() const;
    // Waits until fewer than limit requests are live; false at the deadline.
    bool wait_live_below(size_t limit, std::chrono::steady_clock::time_point deadline) const;
    // At the end of the run: whatever is still live was never answered.
    void finish();

    ledger_figures_t figures() const;
    // Every completion in the order they came.
    std::vector<completion_t> completions() const;
    // The blocks of every train that completed whole, first to last.
    std::vector<std::vector<token_t>> whole_trains() const;

private:
    enum class state_t : uint8_t { pushing, queued, completed, dropped_rejected, dropped_ended, lost };

    struct entry_t {
        token_t token;
        uint32_t push;
        uint64_t began;      // clock when the push began
        uint64_t ended = 0;  // clock when it returned, 0 while under way
        state_t state = state_t::pushing;
        // Pushed while a -104's emptying of the queue may still come: if it
        // is passed over, the emptying took it.
        bool may_be_dropped = false;
    };
    struct push_t {
        uint32_t first;
        uint32_t count;
        push_kind_t kind;
        bool queued = false;
    };

    void close_clear_window_locked();
    bool surely_ahead_locked(uint32_t ahead, uint32_t behind) const;
    bool may_be_oldest_locked(uint32_t id) const;
    std::optional<uint32_t> oldest_locked() const;
    void credit_locked(uint32_t id, bool right);
    void wrong_locked(std::optional<token_t> carried);
    void retire_locked(uint32_t id, state_t state);
    train_figures_t& trains_locked(push_kind_t kind);
    void settle_trains_locked(ledger_figures_t& figures) const;

    void witness_locked(const char* what, token_t token, std::optional<token_t> carried = std::nullopt) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable retired_;  // with mutex_, when a live entry settles
    // All below guarded by mutex_.
    uint64_t clock_ = 0;
    uint64_t callback_began_ = 0;  // clock at the start of the latest callback
    // From a -104's callback to the next callback: a push may yet be dropped.
    bool clear_window_ = false;
    std::vector<entry_t> entries_;
    std::vector<push_t> pushes_;
    std::unordered_map<token_t, uint32_t> by_token_;
    std::vector<uint32_t> live_;  // pushing or queued, in order of their push's start
    std::vector<completion_t> completions_;
    ledger_figures_t figures_;
    witness_t witness_;
    departed_t departed_;
};

}  // namespace soak
