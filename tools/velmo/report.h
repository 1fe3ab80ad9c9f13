// SPDX-License-Identifier: MIT
// The JSON document of --json: each subcommand fills its fields as it goes,
// and main prints it once, at the end, with the failure that ended the
// command if one did. Nothing else reaches stdout under --json.
//
// The JSON library is reached in report.cpp alone: it costs seconds to
// build in every file that includes it. What the tool writes is a flat
// document whose fields hold a value, a list of texts, an object of values
// or a list of such objects.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

namespace velmo::tool {

// null, a truth value, a whole number, a number or a text.
class report_value_t {
public:
    using held_t = std::variant<std::nullptr_t, bool, int64_t, uint64_t, double, std::string>;

    report_value_t(std::nullptr_t) : held_(nullptr) {}
    report_value_t(bool value) : held_(value) {}
    template <std::integral number_t>
    requires(!std::same_as<number_t, bool>) report_value_t(number_t value) {
        if constexpr (std::is_signed_v<number_t>) {
            held_ = int64_t{value};
        } else {
            held_ = uint64_t{value};
        }
    }
    report_value_t(double value) : held_(value) {}
    report_value_t(const char* text) : held_(std::string(text)) {}
    report_value_t(std::string text) : held_(std::move(text)) {}

    const held_t& held() const { return held_; }

private:
    held_t held_;
};

struct report_field_t {
    std::string name;
    report_value_t value;
};
// An object's fields, in the order they are printed.
using report_object_t = std::vector<report_field_t>;

// Sets a field of the document; a field set again keeps its place.
void report_set(const std::string& name, const report_value_t& value);
void report_set(const std::string& name, const std::vector<std::string>& texts);
void report_set(const std::string& name, const report_object_t& object);
void report_set(const std::string& name, const std::vector<report_object_t>& objects);

// The fields a subcommand reports, null until set: a document has the same
// fields whether the command succeeded or failed on the way.
void report_declare(std::initializer_list<const char*> names);

// Prints the document on stdout: "format": 1 first, then the fields, then
// "error": {"exit_code", "message"} when the command failed (exit_code not
// 0), null when it did not.
void print_report(int exit_code, const std::string& message);

// The object as one line of JSON, for a stream of them; "format": 1 first.
std::string json_line(const report_object_t& object);

}  // namespace velmo::tool
