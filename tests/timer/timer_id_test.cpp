// SPDX-License-Identifier: MIT
// Timer ids after they wrap: never 0 (which means "no timer") and never the
// id of a timer still alive, whose cancellation would otherwise end the
// wrong one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "case_name.h"
#include "timer/timer_service.h"

namespace velmo {
namespace {

using case_names::PrintTo;

// Checks how timer ids are chosen once the 32-bit count has wrapped. One table gives
// free_timer_id() a candidate and the ids still alive, and names the id it must return. The other
// starts a timer_service_t at a chosen first id and compares the ids that add_timer() hands out in
// a row.
struct free_id_case_t {
    std::string name;
    int32_t candidate;
    std::vector<int32_t> alive;
    int32_t expected;
};

// The search goes upwards from the candidate, and INT32_MIN follows INT32_MAX. In
// LiveTimersBeyondZero, -2 and -1 are alive, 0 is no id, 1 and 2 are alive, so the answer is 3.
const std::vector<free_id_case_t> free_id_cases = {
    {"FreeCandidate", 5, {}, 5},
    {"PastLiveTimers", 5, {5, 6}, 7},
    {"ZeroIsNoId", 0, {}, 1},
    {"LowestAfterHighest", INT32_MAX, {INT32_MAX}, INT32_MIN},
    {"ZeroSkippedOnTheWay", -1, {-1}, 1},
    {"LiveTimersBeyondZero", -2, {-2, -1, 1, 2}, 3},
    // The first timers of the service, still alive after 2^32 - 1 more.
    {"WrappedOntoTheFirstTimers", 1, {1, 2, 4}, 3},
};

class FreeTimerIdTest : public testing::TestWithParam<free_id_case_t> {};

TEST_P(FreeTimerIdTest, IsNeitherZeroNorAlive) {
    const free_id_case_t& c = GetParam();
    // A type with nothing but an id, so free_timer_id() has to work on any entry type and can read
    // no other member.
    struct timer_t {
        int32_t id;
    };
    std::vector<timer_t> alive;
    for (const int32_t id : c.alive) {
        alive.push_back({id});
    }
    EXPECT_EQ(free_timer_id(c.candidate, alive), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Ids, FreeTimerIdTest, testing::ValuesIn(free_id_cases), case_names::by_row);

class idle_target_t final : public timer_handler_t {
public:
    void on_timer(int32_t) override {}
};

struct wrap_case_t {
    std::string name;
    // Where the count starts, not always the first id handed out: a start at 0 gives 1.
    int32_t first_id;
    std::vector<int32_t> ids;
};

class TimerWrapTest : public testing::TestWithParam<wrap_case_t> {};

TEST_P(TimerWrapTest, ServiceHandsOutIdsAcrossTheWrap) {
    const wrap_case_t& c = GetParam();
    timer_service_t service(nullptr, std::pmr::new_delete_resource(), c.first_id);
    idle_target_t target;
    std::vector<int32_t> ids;
    for (size_t i = 0; i < c.ids.size(); ++i) {
        // No pass is run, so the timers added earlier are still alive when the next id is picked.
        ids.push_back(service.add_timer(1000, &target));
    }
    EXPECT_EQ(ids, c.ids);
}

INSTANTIATE_TEST_SUITE_P(Wraps, TimerWrapTest,
                         testing::Values(wrap_case_t{"FromTheHighest",
                                                     INT32_MAX - 1,
                                                     {INT32_MAX - 1, INT32_MAX, INT32_MIN, INT32_MIN + 1}},
                                         wrap_case_t{"OverZero", -2, {-2, -1, 1, 2}},
                                         wrap_case_t{"FromZero", 0, {1, 2}}),
                         case_names::by_row);

}  // namespace
}  // namespace velmo
