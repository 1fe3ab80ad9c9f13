// SPDX-License-Identifier: MIT
// The soak's account must count what a host sees: the host credits each
// completion to its oldest unsettled request, so every completion that
// carries another request's answer is one wrong completion, a lasting
// shift included; it must also catch a request never answered, one
// credited that never left, and excuse exactly what the library drops
// with a report (a -104, DestroyDevice).
#include "ledger.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "case_name.h"

namespace soak {
namespace {

using case_names::PrintTo;

enum class op_t { push, begin, end, answer, reject, destroy, depart };

// One thing that happens: a push made whole, one begun or ended (by the
// index of its begin among the script's begins), an answer carrying a
// token, a -104, DestroyDevice.
struct step_t {
    op_t op;
    std::vector<token_t> tokens = {};
    size_t begun = 0;
};

step_t push(std::vector<token_t> tokens) { return {op_t::push, std::move(tokens)}; }
step_t begin(std::vector<token_t> tokens) { return {op_t::begin, std::move(tokens)}; }
step_t end(size_t begun) { return {op_t::end, {}, begun}; }
step_t answer(token_t token) { return {op_t::answer, {token}}; }
// A copy of the request reaches the device; without any such step every
// request counts as sent.
step_t depart(token_t token) { return {op_t::depart, {token}}; }
const step_t reject{op_t::reject};
const step_t destroy{op_t::destroy};

struct outcome_t {
    uint64_t completed = 0;
    uint64_t dropped = 0;  // with a -104 or by DestroyDevice
    uint64_t settled = 0;  // wrong: the answer of a request settled before
    uint64_t later = 0;    // wrong: the answer of a request queued behind
    uint64_t unknown = 0;  // wrong: an answer of no request
    uint64_t empty = 0;    // wrong: nothing was queued
    uint64_t never_left = 0;
    uint64_t unanswered = 0;

    bool operator==(const outcome_t&) const = default;
};

std::ostream& operator<<(std::ostream& out, const outcome_t& o) {
    return out << "completed " << o.completed << ", dropped " << o.dropped << ", settled " << o.settled
               << ", later " << o.later << ", unknown " << o.unknown << ", empty " << o.empty
               << ", never left " << o.never_left << ", unanswered " << o.unanswered;
}

struct ledger_case_t {
    std::string name;
    std::vector<step_t> script;
    outcome_t expected;
};

outcome_t play(const std::vector<step_t>& script) {
    ledger_t ledger;
    std::vector<uint32_t> tickets;
    std::set<token_t> departed;
    bool departures = false;
    ledger.set_departed([&](token_t token) { return !departures || departed.contains(token); });
    for (const step_t& step : script) {
        switch (step.op) {
            case op_t::push:
                ledger.end_push(ledger.begin_push(step.tokens, push_kind_t::command), 0);
                break;
            case op_t::begin:
                tickets.push_back(ledger.begin_push(step.tokens, push_kind_t::image));
                break;
            case op_t::end:
                ledger.end_push(tickets.at(step.begun), 0);
                break;
            case op_t::answer:
                ledger.on_response(step.tokens[0]);
                break;
            case op_t::reject:
                ledger.on_rejected();
                break;
            case op_t::destroy:
                ledger.on_connection_ended();
                break;
            case op_t::depart:
                departures = true;
                departed.insert(step.tokens[0]);
                break;
        }
    }
    ledger.finish();
    const ledger_figures_t f = ledger.figures();
    return {f.completed,
            f.dropped_rejected + f.dropped_ended,
            f.misattributed_settled,
            f.misattributed_later,
            f.misattributed_unknown,
            f.misattributed_empty,
            f.never_left,
            f.lost_unanswered};
}

const std::vector<ledger_case_t> ledger_cases = {
    {"answers_in_queue_order", {push({1}), push({2}), answer(1), answer(2)}, {.completed = 2}},
    // The late answer of the first completes the second: from then on each
    // completion carries the answer of the request before it, and each is
    // wrong in the host's eyes.
    {"late_answer_shifts_every_completion",
     {push({1}), push({2}), push({3}), push({4}), answer(1), answer(1), answer(2), answer(3)},
     {.completed = 4, .settled = 3}},
    // The head is passed over: the host credits the answer to it, and the
    // next answer is the next request's.
    {"answer_of_a_later_request", {push({1}), push({2}), answer(2), answer(2)}, {.completed = 2, .later = 1}},
    {"never_answered", {push({1}), push({2}), answer(1)}, {.completed = 1, .unanswered = 1}},
    {"answer_of_nothing_queued",
     {push({1}), answer(9), answer(1)},
     {.completed = 1, .unknown = 1, .empty = 1}},
    {"answer_without_a_token", {push({1}), push({2}), answer(0), answer(2)}, {.completed = 2, .unknown = 1}},
    // The answer of a copy that reached the device completes a request
    // that never left: a block the device never saw is reported done.
    {"completion_of_a_request_that_never_left",
     {push({1}), push({2}), depart(1), answer(1), answer(1)},
     {.completed = 2, .settled = 1, .never_left = 1}},
    {"a_wrong_completion_of_a_request_that_left",
     {push({1}), push({2}), depart(1), depart(2), answer(1), answer(1)},
     {.completed = 2, .settled = 1}},
    {"rejection_drops_what_is_queued",
     {push({1}), push({2}), reject, push({3}), answer(3)},
     {.completed = 1, .dropped = 2}},
    // Queued before the callback ahead of the -104 began, so surely
    // emptied out with the queue: the host credits the next one.
    {"answer_of_a_request_dropped_with_a_rejection",
     {push({1}), push({2}), answer(1), reject, push({3}), answer(2)},
     {.completed = 2, .dropped = 1, .settled = 1}},
    // The queue is emptied between the previous callback and the end of the
    // error callback: a push made meanwhile may go with it, or survive.
    {"push_around_a_rejection_may_go",
     {push({1}), begin({2}), reject, end(0), push({3}), answer(3)},
     {.completed = 1, .dropped = 2}},
    {"push_around_a_rejection_may_survive",
     {push({1}), begin({2}), reject, end(0), answer(2)},
     {.completed = 1, .dropped = 1}},
    {"push_between_a_callback_and_the_rejection_may_survive",
     {push({1}), push({2}), answer(1), push({3}), reject, answer(3)},
     {.completed = 2, .dropped = 1}},
    // Pushes that race may be queued in either order.
    {"racing_pushes_in_either_order",
     {begin({1}), begin({2}), end(0), end(1), answer(2), answer(1)},
     {.completed = 2}},
    {"a_train_in_order", {begin({1, 2, 3}), end(0), answer(1), answer(2), answer(3)}, {.completed = 3}},
    {"a_train_answered_before_its_push_returned",
     {begin({1, 2}), answer(1), answer(2), end(0)},
     {.completed = 2}},
    {"a_train_missing_a_block",
     {begin({1, 2, 3}), end(0), answer(1), answer(3), answer(3)},
     {.completed = 3, .later = 1}},
    {"destroy_drops_everything",
     {push({1}), push({2}), destroy, push({3}), answer(3)},
     {.completed = 1, .dropped = 2}},
    // A device that kept its answers across the reconnection.
    {"answer_of_the_last_connection",
     {push({1}), destroy, push({2}), answer(1), answer(2)},
     {.completed = 1, .dropped = 1, .settled = 1, .empty = 1}},
};

class LedgerTest : public testing::TestWithParam<ledger_case_t> {};

TEST_P(LedgerTest, CountsWhatTheLibraryDid) { EXPECT_EQ(play(GetParam().script), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Scripts, LedgerTest, testing::ValuesIn(ledger_cases), case_names::by_row);

TEST(LedgerFramesTest, AFrameQueuedTwiceIsCountedAgainstTheSoak) {
    ledger_t ledger;
    const token_t token = 7;
    ledger.end_push(ledger.begin_push({&token, 1}, push_kind_t::command), 0);
    ledger.end_push(ledger.begin_push({&token, 1}, push_kind_t::command), 0);
    EXPECT_EQ(ledger.figures().equal_frames, 1U);
}

TEST(LedgerTrainsTest, OnlyTrainsCompletedWholeAreHandedToTheDeviceCheck) {
    ledger_t ledger;
    const std::vector<token_t> whole = {1, 2};
    const std::vector<token_t> cut = {3, 4};
    ledger.end_push(ledger.begin_push(whole, push_kind_t::image), 0);
    ledger.end_push(ledger.begin_push(cut, push_kind_t::firmware), 0);
    for (const token_t token : {1, 2, 3}) {
        ledger.on_response(token);
    }
    ledger.on_connection_ended();
    EXPECT_EQ(ledger.whole_trains(), std::vector<std::vector<token_t>>{whole});
    const ledger_figures_t figures = ledger.figures();
    EXPECT_EQ(figures.images.whole, 1U);
    EXPECT_EQ(figures.firmware.ended, 1U);
}

// What the device check is handed is what the host believes: a block
// credited with another's answer counts as done, and the device must show
// whether it arrived.
TEST(LedgerTrainsTest, AWrongAnswerIsCreditedToTheOldestBlock) {
    ledger_t ledger;
    const std::vector<token_t> train = {1, 2, 3};
    ledger.end_push(ledger.begin_push(train, push_kind_t::image), 0);
    for (const token_t token : {1, 1, 3}) {
        ledger.on_response(token);
    }
    std::vector<std::pair<token_t, bool>> completions;
    for (const completion_t& completion : ledger.completions()) {
        completions.emplace_back(completion.request, completion.right);
    }
    const std::vector<std::pair<token_t, bool>> expected = {{1, true}, {2, false}, {3, true}};
    EXPECT_EQ(completions, expected);
    EXPECT_EQ(ledger.whole_trains(), std::vector<std::vector<token_t>>{train});
}

}  // namespace
}  // namespace soak
