// SPDX-License-Identifier: MIT
// Names for the cases of a parameterised test, in gtest's output and in
// ctest's list: a case is named after its table row, so that a failure says
// which row failed, never the bytes of its parameter.
//
//   INSTANTIATE_TEST_SUITE_P(Frames, WireTest, testing::ValuesIn(wire_cases), case_names::by_row);
//
// and, once in the namespace that holds the rows, `using case_names::PrintTo;`
// so that gtest prints a row by its name too.
//
// A row is named by its `name` member (a string or a C string) or by its
// `name()` function; a number by its digits; a tuple from testing::Combine by
// its parts, joined with '_'.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <type_traits>

namespace case_names {

template <class Row>
concept named_row = requires(const Row& row) {
    std::string(row.name());
}
|| requires(const Row& row) { std::string(row.name); };

template <class Row>
std::string name_of(const Row& row) {
    if constexpr (std::is_arithmetic_v<Row>) {
        return std::to_string(row);
    } else if constexpr (requires { std::string(row.name()); }) {
        return std::string(row.name());
    } else {
        return std::string(row.name);
    }
}

template <class... Parts>
std::string name_of(const std::tuple<Parts...>& parts) {
    std::string joined;
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on
    // a literal + std::string temporary.
    const auto append = [&joined](const auto& part) {
        if (!joined.empty()) {
            joined += '_';
        }
        joined += name_of(part);
    };
    std::apply([&append](const auto&... part) { (append(part), ...); }, parts);
    return joined;
}

struct by_row_t {
    template <class Param>
    std::string operator()(const testing::TestParamInfo<Param>& info) const {
        return name_of(info.param);
    }
};

inline constexpr by_row_t by_row{};

template <named_row Row>
void PrintTo(const Row& row, std::ostream* os) {
    *os << name_of(row);
}

}  // namespace case_names
