// The soak's account must catch what it exists to catch: a completion that
// carries another request's answer, a request passed over without a
// report, one never answered, and must excuse exactly what the library
// drops with a report (a -104, DestroyDevice).
#include "ledger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"

namespace soak {
namespace {

using case_names::PrintTo;

enum class op_t { push, begin, end, answer, reject, destroy };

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
const step_t reject{op_t::reject};
const step_t destroy{op_t::destroy};

struct outcome_t {
    uint64_t completed = 0;
    uint64_t dropped = 0;  // with a -104 or by DestroyDevice
    uint64_t duplicate = 0;
    uint64_t of_dropped = 0;
    uint64_t unknown = 0;
    uint64_t skipped = 0;
    uint64_t unanswered = 0;

    bool operator==(const outcome_t&) const = default;
};

std::ostream& operator<<(std::ostream& out, const outcome_t& o) {
    return out << "completed " << o.completed << ", dropped " << o.dropped << ", duplicate " << o.duplicate
               << ", of dropped " << o.of_dropped << ", unknown " << o.unknown << ", skipped " << o.skipped
               << ", unanswered " << o.unanswered;
}

struct ledger_case_t {
    std::string name;
    std::vector<step_t> script;
    outcome_t expected;
};

outcome_t play(const std::vector<step_t>& script) {
    ledger_t ledger;
    std::vector<uint32_t> tickets;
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
        }
    }
    ledger.finish();
    const ledger_figures_t f = ledger.figures();
    return {f.completed,
            f.dropped_rejected + f.dropped_ended,
            f.misattributed_duplicate,
            f.misattributed_dropped,
            f.misattributed_unknown,
            f.lost_skipped,
            f.lost_unanswered};
}

const std::vector<ledger_case_t> ledger_cases = {
    {"answers_in_queue_order", {push({1}), push({2}), answer(1), answer(2)}, {.completed = 2}},
    // The late answer of the first completes the second: from then on each
    // completion carries the answer of the request before it.
    {"late_answer_shifts_every_completion",
     {push({1}), push({2}), push({3}), answer(1), answer(1), answer(2)},
     {.completed = 2, .duplicate = 1, .unanswered = 1}},
    {"passed_over_without_report", {push({1}), push({2}), answer(2)}, {.completed = 1, .skipped = 1}},
    {"never_answered", {push({1}), push({2}), answer(1)}, {.completed = 1, .unanswered = 1}},
    {"answer_of_nothing_queued", {push({1}), answer(9), answer(1)}, {.completed = 1, .unknown = 1}},
    {"rejection_drops_what_is_queued",
     {push({1}), push({2}), reject, push({3}), answer(3)},
     {.completed = 1, .dropped = 2}},
    // Queued before the callback ahead of the -104 began, so surely
    // emptied out with the queue.
    {"answer_of_a_request_dropped_with_a_rejection",
     {push({1}), push({2}), answer(1), reject, push({3}), answer(2)},
     {.completed = 1, .dropped = 2, .of_dropped = 1}},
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
    {"a_train_in_order", {begin({1, 2, 3}), end(0), answer(1), answer(2), answer(3)}, {.completed = 3}},
    {"a_train_answered_before_its_push_returned",
     {begin({1, 2}), answer(1), answer(2), end(0)},
     {.completed = 2}},
    {"a_train_missing_a_block",
     {begin({1, 2, 3}), end(0), answer(1), answer(3)},
     {.completed = 2, .skipped = 1}},
    {"destroy_drops_everything",
     {push({1}), push({2}), destroy, push({3}), answer(3)},
     {.completed = 1, .dropped = 2}},
    {"answer_of_the_last_connection",
     {push({1}), destroy, push({2}), answer(1), answer(2)},
     {.completed = 1, .dropped = 1, .of_dropped = 1}},
};

class ledger_test : public testing::TestWithParam<ledger_case_t> {};

TEST_P(ledger_test, CountsWhatTheLibraryDid) { EXPECT_EQ(play(GetParam().script), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Scripts, ledger_test, testing::ValuesIn(ledger_cases), case_names::by_row);

TEST(ledger_frames, AFrameQueuedTwiceIsCountedAgainstTheSoak) {
    ledger_t ledger;
    const token_t token = 7;
    ledger.end_push(ledger.begin_push({&token, 1}, push_kind_t::command), 0);
    ledger.end_push(ledger.begin_push({&token, 1}, push_kind_t::command), 0);
    EXPECT_EQ(ledger.figures().equal_frames, 1U);
}

TEST(ledger_trains, OnlyTrainsCompletedWholeAreHandedToTheDeviceCheck) {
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
    EXPECT_EQ(ledger.completions(), (std::vector<token_t>{1, 2, 3}));
    const ledger_figures_t figures = ledger.figures();
    EXPECT_EQ(figures.images.whole, 1U);
    EXPECT_EQ(figures.firmware.ended, 1U);
}

}  // namespace
}  // namespace soak
