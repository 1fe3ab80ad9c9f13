// SPDX-License-Identifier: MIT
#include "report.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace velmo::tool {
namespace {

using json_t = nlohmann::ordered_json;

// The documents' layout: raised when a field changes meaning or goes away.
constexpr int format = 1;

// The one document of this run.
json_t& document() {
    static json_t document = {{"format", format}};
    return document;
}

json_t json_of(const report_value_t& value) {
    // The variant's held type picks the JSON type, so nullptr becomes null and a bool stays true
    // or false.
    return std::visit([](const auto& held) { return json_t(held); }, value.held());
}

json_t json_of(const report_object_t& object) {
    json_t json = json_t::object();
    for (const report_field_t& field : object) {
        // A name that occurs twice keeps its first place and takes the last value.
        json[field.name] = json_of(field.value);
    }
    return json;
}

}  // namespace

void report_set(const std::string& name, const report_value_t& value) { document()[name] = json_of(value); }

void report_set(const std::string& name, const std::vector<std::string>& texts) { document()[name] = texts; }

void report_set(const std::string& name, const report_object_t& object) {
    document()[name] = json_of(object);
}

void report_set(const std::string& name, const std::vector<report_object_t>& objects) {
    json_t list = json_t::array();
    for (const report_object_t& object : objects) {
        list.push_back(json_of(object));
    }
    document()[name] = std::move(list);
}

void report_declare(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (!document().contains(name)) {
            document()[name] = nullptr;
        }
    }
}

void print_report(int exit_code, const std::string& message) {
    json_t& report = document();
    report["error"] =
        exit_code != 0 ? json_t{{"exit_code", exit_code}, {"message", message}} : json_t(nullptr);
    // Bytes that are not UTF-8 (a path, a device's data as text) are
    // replaced rather than ending the document half written.
    std::fputs(report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string json_line(const report_object_t& object) {
    json_t line = {{"format", format}};
    line.update(json_of(object));
    return line.dump();
}

}  // namespace velmo::tool
