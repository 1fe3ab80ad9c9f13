// SPDX-License-Identifier: MIT
// The one grammar of fault lists, shared by --simulate-faults, `velmo
// simulate --faults` and the stand-in's environment variable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "sim/model/fault_list.h"

namespace {

using case_names::PrintTo;

// Checks the parser both ways: a list it takes must give the same plan as one built by hand, and a
// list it refuses must throw bad_fault_list_t. The expected plans start from a default
// fault_plan_t and change only what the list names, so each row also shows that the other fields
// keep their defaults. Lists for several devices go through parse_fault_lists(), which returns one
// plan per device.
struct list_case_t {
    std::string name;
    std::string list;
    sim::fault_plan_t expected;
};

// Takes a plain function pointer, so the lambdas in the table must capture nothing, or they would
// not convert.
sim::fault_plan_t plan_with(void (*change)(sim::fault_plan_t&)) {
    sim::fault_plan_t plan;
    change(plan);
    return plan;
}

const list_case_t list_cases[] = {
    {"Empty", "", {}},
    {"OnlyCommas", ",,", {}},
    {"Counts", "delay=20,silence=7,reject=5,corrupt=11,junk=3", plan_with([](sim::fault_plan_t& p) {
         p.delay_ms = 20;
         p.silence = 7;
         p.reject = 5;
         p.corrupt = 11;
         p.junk = 3;
     })},
    {"UnplugAtOnce", "unplug=0", plan_with([](sim::fault_plan_t& p) { p.unplug = 0; })},
    {"RefuseAndWriteTimeouts", "refuse=2,write-timeout=4", plan_with([](sim::fault_plan_t& p) {
         p.refuse = 2;
         p.write_timeouts = 4;
     })},
    {"Flags", "absent,denied,busy",
     plan_with([](sim::fault_plan_t& p) { p.absent = p.denied = p.busy = true; })},
    {"LastOneCounts", "reject=3,reject=9", plan_with([](sim::fault_plan_t& p) { p.reject = 9; })},
};

class FaultListTest : public testing::TestWithParam<list_case_t> {};

TEST_P(FaultListTest, ReadsEveryItem) {
    const sim::fault_plan_t plan = sim::parse_fault_list(GetParam().list);
    const sim::fault_plan_t& expected = GetParam().expected;
    // Compared one by one, so that a failure names the field. A field added to fault_plan_t goes
    // unchecked until it has its own line here.
    EXPECT_EQ(plan.delay_ms, expected.delay_ms);
    EXPECT_EQ(plan.silence, expected.silence);
    EXPECT_EQ(plan.reject, expected.reject);
    EXPECT_EQ(plan.corrupt, expected.corrupt);
    EXPECT_EQ(plan.junk, expected.junk);
    EXPECT_EQ(plan.refuse, expected.refuse);
    EXPECT_EQ(plan.unplug, expected.unplug);
    EXPECT_EQ(plan.write_timeouts, expected.write_timeouts);
    EXPECT_EQ(plan.absent, expected.absent);
    EXPECT_EQ(plan.denied, expected.denied);
    EXPECT_EQ(plan.busy, expected.busy);
}

INSTANTIATE_TEST_SUITE_P(Lists, FaultListTest, testing::ValuesIn(list_cases), case_names::by_row);

TEST(FaultListTest, RefusesWhatIsNotInTheGrammar) {
    // The message quotes the whole item at fault, not the whole list. Empty items are skipped, so
    // the last row gets past ",," and fails at "corrupt=".
    const struct {
        const char* list;
        const char* message;
    } rows[] = {
        {"bogus", "unknown fault 'bogus'"},
        {"reject=0", "'reject=0' needs a whole number of at least 1"},
        {"delay=-1", "'delay=-1' needs a whole number of at least 0"},
        {"silence=2x", "'silence=2x' needs a whole number of at least 1"},
        {"junk", "unknown fault 'junk'"},
        {"absent=1", "unknown fault 'absent=1'"},
        {"delay=5,,corrupt=", "'corrupt=' needs a whole number of at least 1"},
    };
    for (const auto& row : rows) {
        try {
            sim::parse_fault_list(row.list);
            // Reached only when nothing was thrown. It records the failure and lets the loop go on
            // to the remaining rows.
            ADD_FAILURE() << row.list << " was taken";
        } catch (const sim::bad_fault_list_t& error) {
            EXPECT_STREQ(error.what(), row.message) << row.list;
        }
    }
}

// A rig: "N:" gives an item to device N alone, the rest go to every one.
TEST(FaultListTest, GivesNumberedItemsToTheirDeviceAlone) {
    // Devices count from 1 and plans from 0, so "2:refuse=3" lands in plans[1] and "3:busy" in
    // plans[2].
    const std::vector<sim::fault_plan_t> plans = sim::parse_fault_lists("delay=5,2:refuse=3,3:busy", 3);
    ASSERT_EQ(plans.size(), 3U);
    for (size_t i = 0; i < plans.size(); ++i) {
        EXPECT_EQ(plans[i].delay_ms, 5) << i;
        EXPECT_EQ(plans[i].refuse, i == 1 ? 3 : 0) << i;
        EXPECT_EQ(plans[i].busy, i == 2) << i;
    }
    // With three devices, 0 and 4 lie just outside the range. The last list has a valid number,
    // but its fault is still checked.
    for (const char* list : {"4:busy", "0:busy", "x:busy", "2:bogus"}) {
        EXPECT_THROW(sim::parse_fault_lists(list, 3), sim::bad_fault_list_t) << list;
    }
}

}  // namespace
