// SPDX-License-Identifier: MIT
#include "sim/model/fault_list.h"

#include <charconv>
#include <string>

namespace sim {
namespace {

// Turns a comma-separated fault list into fault_plan_t values. for_each_item() cuts the text into
// items, parse_item() looks an item up in tables of names and writes to the plan field behind the
// match, and parse_count() checks the number. With several devices, a number and a colon pick the
// plan an item goes to. Items apply from left to right, so a later one overwrites an earlier one
// for the same field, and an item that matches nothing throws bad_fault_list_t.
int parse_count(std::string_view item, std::string_view value, int least) {
    int number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    // from_chars stops at the first character that does not fit, so "5x" parses as 5 and only the
    // comparison of end rejects it. A number too large for int comes back as an error.
    if (value.empty() || error != std::errc{} || end != value.data() + value.size() || number < least) {
        throw bad_fault_list_t("'" + std::string(item) + "' needs a whole number of at least " +
                               std::to_string(least));
    }
    return number;
}

void parse_item(fault_plan_t& plan, std::string_view item) {
    const size_t equals = item.find('=');
    const std::string_view name = item.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view{} : item.substr(equals + 1);
    // The last column is the least value accepted. It is 1 where 0 in the plan means off, and 0
    // for unplug, whose off value is -1.
    const struct {
        std::string_view name;
        int* field;
        int least;
    } counts[] = {{"delay", &plan.delay_ms, 0}, {"silence", &plan.silence, 1},
                  {"reject", &plan.reject, 1},  {"corrupt", &plan.corrupt, 1},
                  {"junk", &plan.junk, 1},      {"refuse", &plan.refuse, 1},
                  {"unplug", &plan.unplug, 0},  {"write-timeout", &plan.write_timeouts, 1}};
    for (const auto& count : counts) {
        if (name == count.name && equals != std::string_view::npos) {
            *count.field = parse_count(item, value, count.least);
            return;
        }
    }
    const struct {
        std::string_view name;
        bool* field;
    } flags[] = {{"absent", &plan.absent}, {"denied", &plan.denied}, {"busy", &plan.busy}};
    for (const auto& flag : flags) {
        // The whole item is compared, so "busy=1" does not match the flag and ends as an unknown
        // fault.
        if (item == flag.name) {
            *flag.field = true;
            return;
        }
    }
    throw bad_fault_list_t("unknown fault '" + std::string(item) + "'");
}

template <class Item>
void for_each_item(std::string_view text, Item item) {
    while (!text.empty()) {
        const size_t comma = text.find(',');
        if (const std::string_view piece = text.substr(0, comma); !piece.empty()) {
            item(piece);
        }
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    }
}

}  // namespace

fault_plan_t parse_fault_list(std::string_view text) {
    fault_plan_t plan;
    for_each_item(text, [&plan](std::string_view item) { parse_item(plan, item); });
    return plan;
}

std::vector<fault_plan_t> parse_fault_lists(std::string_view text, size_t devices) {
    std::vector<fault_plan_t> plans(devices);
    for_each_item(text, [&plans](std::string_view item) {
        const size_t colon = item.find(':');
        if (colon == std::string_view::npos) {
            for (fault_plan_t& plan : plans) {
                parse_item(plan, item);
            }
            return;
        }
        const std::string_view number = item.substr(0, colon);
        // Both "0:busy" and ":busy" throw here, so the subtraction below cannot go under 0.
        const int device = parse_count(item, number, 1);
        if (static_cast<size_t>(device) > plans.size()) {
            throw bad_fault_list_t("'" + std::string(item) + "' names device " + std::string(number) +
                                   " of " + std::to_string(plans.size()));
        }
        // With two devices, "delay=20,2:delay=5" gives them 20 and 5, but "2:delay=5,delay=20"
        // gives both 20.
        parse_item(plans[static_cast<size_t>(device) - 1], item.substr(colon + 1));
    });
    return plans;
}

}  // namespace sim
