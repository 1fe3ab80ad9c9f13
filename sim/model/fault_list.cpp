// SPDX-License-Identifier: MIT
#include "sim/model/fault_list.h"

#include <charconv>
#include <string>

namespace sim {
namespace {

int parse_count(std::string_view item, std::string_view value, int least) {
    int number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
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
        if (item == flag.name) {
            *flag.field = true;
            return;
        }
    }
    throw bad_fault_list_t("unknown fault '" + std::string(item) + "'");
}

}  // namespace

fault_plan_t parse_fault_list(std::string_view text) {
    fault_plan_t plan;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        if (!item.empty()) {
            parse_item(plan, item);
        }
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    }
    return plan;
}

}  // namespace sim
