// SPDX-License-Identifier: MIT
// The timer service driven pass by pass through run_pass(): no thread and no
// clock, so every expiry is pinned to the pass it must happen in.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "timer/timer_service.h"

namespace velmo {
namespace {

using case_names::PrintTo;

// Steps a timer_service_t by hand and checks which timer fires in which pass. The fixture raises a
// pass counter before each run_pass(), and its targets note that counter beside the id in
// on_timer(), so a test can compare the whole history with one vector. The tests cover delays,
// cancellation, the order within a pass, and targets that add or cancel timers from inside
// on_timer().
struct firing_t {
    int32_t id;
    int pass;
    bool operator==(const firing_t&) const = default;
};

std::ostream& operator<<(std::ostream& os, const firing_t& f) {
    return os << "id " << f.id << " in pass " << f.pass;
}

class recording_target_t final : public timer_handler_t {
public:
    explicit recording_target_t(const int& pass) : pass_(pass) {}

    void on_timer(int32_t id) override {
        fired.push_back({id, pass_});
        // Most tests set no reaction, and calling an empty std::function throws
        // std::bad_function_call.
        if (reaction) {
            reaction(id);
        }
    }

    std::vector<firing_t> fired;
    // Runs inside on_timer, with the service's mutex held.
    std::function<void(int32_t)> reaction;

private:
    // A reference, so that on_timer() reads the counter as it stands in the running pass; the
    // counter must outlive the target.
    const int& pass_;
};

class TimerPassTest : public testing::Test {
protected:
    void run_passes(int count) {
        for (int i = 0; i < count; ++i) {
            // Raised before the pass, so the first pass is number 1 and a firing in it is recorded
            // as such.
            ++pass_;
            service_.run_pass();
        }
    }

    int pass_ = 0;
    recording_target_t target_{pass_};
    // Declared last and so destroyed first, while the target its timers point to still exists.
    timer_service_t service_;
};

TEST_F(TimerPassTest, IdsCountUpFromOne) {
    recording_target_t other(pass_);
    EXPECT_EQ(service_.add_timer(500, &target_), 1);
    EXPECT_EQ(service_.add_timer(0, &other), 2);
    service_.cancel_timer(2);
    run_passes(1);
    // Timer 2 is gone after the pass, yet its id is not handed out again: the count goes on to 3.
    EXPECT_EQ(service_.add_timer(20, &target_), 3);
}

struct delay_case_t {
    int32_t delay_ms;
    // The delay divided by 20, rounded down, plus 1: 39 ms gives pass 2, 40 ms gives pass 3 and
    // 500 ms gives pass 26.
    int fires_in_pass;

    std::string name() const { return std::to_string(delay_ms) + "ms"; }
};

class TimerDelayTest : public TimerPassTest, public testing::WithParamInterface<delay_case_t> {};

TEST_P(TimerDelayTest, FiresOnceInItsPass) {
    service_.add_timer(1000, &target_);  // an earlier timer takes id 1
    const int32_t id = service_.add_timer(GetParam().delay_ms, &target_);
    // Enough passes to show that the timer does not fire a second time, but too few for the 1000
    // ms timer, due in pass 51.
    run_passes(40);
    EXPECT_EQ(target_.fired, (std::vector<firing_t>{{id, GetParam().fires_in_pass}}));
}

INSTANTIATE_TEST_SUITE_P(Delays, TimerDelayTest,
                         testing::Values(delay_case_t{0, 1}, delay_case_t{19, 1}, delay_case_t{20, 2},
                                         delay_case_t{39, 2}, delay_case_t{40, 3}, delay_case_t{500, 26}),
                         case_names::by_row);

struct cancel_case_t {
    std::string name;
    int32_t delay_ms;
    int passes_before_cancel;
    int fires_in_pass;  // 0: never
};

// A 500 ms timer is due in pass 26. Cancelled after pass 24, it is removed at the end of pass 25
// and never fires; cancelled after pass 25, it still fires in pass 26, because the removal comes
// behind that pass's expiries.
const std::vector<cancel_case_t> cancel_cases = {
    {"ManyPassesToGo", 500, 0, 0},
    {"TwoPassesToGo", 20, 0, 0},
    {"TwoPassesToGoLate", 500, 24, 0},
    // The cancellation is carried out after the expiries of the next pass.
    {"ExpiresInTheNextPass", 0, 0, 1},
    {"ExpiresInTheNextPassLate", 500, 25, 26},
};

class TimerCancelTest : public TimerPassTest, public testing::WithParamInterface<cancel_case_t> {};

TEST_P(TimerCancelTest, TakesEffectAfterTheNextPassExpiries) {
    const cancel_case_t& c = GetParam();
    const int32_t id = service_.add_timer(c.delay_ms, &target_);
    run_passes(c.passes_before_cancel);
    service_.cancel_timer(id);
    run_passes(40);
    if (c.fires_in_pass == 0) {
        EXPECT_TRUE(target_.fired.empty());
    } else {
        EXPECT_EQ(target_.fired, (std::vector<firing_t>{{id, c.fires_in_pass}}));
    }
}

INSTANTIATE_TEST_SUITE_P(Cancels, TimerCancelTest, testing::ValuesIn(cancel_cases), case_names::by_row);

// Cancels a timer that has fired, an id never given out and one timer twice. The two kept timers
// were added after pass 1, so their 40 ms end in pass 1 + 3 = 4.
TEST_F(TimerPassTest, CancelsOfNoLiveTimerRemoveNothingElse) {
    const int32_t fired = service_.add_timer(0, &target_);
    run_passes(1);
    const int32_t kept_1 = service_.add_timer(40, &target_);
    const int32_t cancelled = service_.add_timer(40, &target_);
    const int32_t kept_2 = service_.add_timer(40, &target_);
    service_.cancel_timer(fired);
    service_.cancel_timer(1000);
    service_.cancel_timer(cancelled);
    service_.cancel_timer(cancelled);
    run_passes(5);
    EXPECT_EQ(target_.fired, (std::vector<firing_t>{{fired, 1}, {kept_1, 4}, {kept_2, 4}}));
}

TEST_F(TimerPassTest, SamePassExpiriesFireInAddOrder) {
    recording_target_t other(pass_);
    std::vector<int32_t> order;
    // Both targets write to one list, since the fired vector of each would not show the order
    // between them.
    target_.reaction = [&order](int32_t id) { order.push_back(id); };
    other.reaction = [&order](int32_t id) { order.push_back(id); };
    // 59, 40, 40 and 41 ms all come due in pass 3. The longest delay is added first, so an order
    // by delay would show up as a failure.
    const int32_t a = service_.add_timer(59, &target_);
    const int32_t b = service_.add_timer(40, &other);
    const int32_t c = service_.add_timer(40, &target_);
    const int32_t d = service_.add_timer(41, &other);
    run_passes(3);
    EXPECT_EQ(order, (std::vector<int32_t>{a, b, c, d}));
}

TEST_F(TimerPassTest, TargetMayCancelFromOnTimer) {
    const int32_t first = service_.add_timer(0, &target_);
    const int32_t doomed = service_.add_timer(40, &target_);
    target_.reaction = [&](int32_t id) {
        if (id == first) {
            // Asked for during pass 1, two passes before the doomed timer is due, so the
            // cancellation has time to take effect.
            service_.cancel_timer(doomed);
        }
    };
    run_passes(5);
    EXPECT_EQ(target_.fired, (std::vector<firing_t>{{first, 1}}));
}

// A timer added from on_timer is added during a pass, so its count starts
// with the next pass like any other: 500 ms fires 26 passes later.
TEST_F(TimerPassTest, TimerAddedFromOnTimerCountsFromTheNextPass) {
    int32_t rearmed = 0;
    const int32_t first = service_.add_timer(0, &target_);
    const int32_t behind = service_.add_timer(500, &target_);
    target_.reaction = [&](int32_t id) {
        // Without this check the firing in pass 26 would add another timer and overwrite rearmed.
        if (id == first) {
            rearmed = service_.add_timer(500, &target_);
        }
    };
    run_passes(30);
    EXPECT_EQ(rearmed, 3);
    EXPECT_EQ(target_.fired, (std::vector<firing_t>{{first, 1}, {behind, 26}, {rearmed, 27}}));
}

// A target that re-arms itself with no delay fires once per pass; within the
// pass that armed it the new timer must not be counted down and fired again.
TEST_F(TimerPassTest, ZeroDelayReArmedFromOnTimerWaitsForTheNextPass) {
    // The limit makes the test end with a failure, not run forever, if a new timer were fired in
    // the pass that armed it.
    int rearms_left = 50;
    target_.reaction = [&](int32_t) {
        if (rearms_left-- > 0) {
            service_.add_timer(0, &target_);
        }
    };
    service_.add_timer(0, &target_);
    service_.add_timer(1000, &target_);
    run_passes(3);
    // Ids 1 and 2 are taken before the first pass, so the re-armed timers are 3 and 4; the one
    // armed in pass 3 is not yet due.
    EXPECT_EQ(target_.fired, (std::vector<firing_t>{{1, 1}, {3, 2}, {4, 3}}));
}

}  // namespace
}  // namespace velmo
