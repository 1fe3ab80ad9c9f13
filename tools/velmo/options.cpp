#include "options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>

#include "exit_codes.h"

namespace velmo::tool {
namespace {

constexpr double most_seconds = 86400.0;

// No description of its own: CLI11 would print it beside the type name.
CLI::Validator seconds_check() {
    return CLI::Validator(
        [](const std::string& text) -> std::string {
            double seconds = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
            if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
                !std::isfinite(seconds) || seconds <= 0 || seconds > most_seconds) {
                return "'" + text + "' is not a number of seconds above 0 and at most 86400";
            }
            return {};
        },
        "");
}

CLI::Validator count_check(unsigned least, unsigned most) {
    return CLI::Validator(
        [least, most](const std::string& text) -> std::string {
            unsigned value = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < least ||
                value > most) {
                return "'" + text + "' is not a whole number from " + std::to_string(least) + " to " +
                       std::to_string(most);
            }
            return {};
        },
        "");
}

}  // namespace

void add_json_flag(CLI::App& command, options_t& options) {
    command.add_flag("--json", options.json,
                     "Print the result as one JSON document on stdout, and nothing else there");
}

void add_progress_option(CLI::App& command, options_t& options) {
    command
        .add_option_function<std::string>(
            "--progress", [&options](const std::string& mode) { options.progress_json = mode == "json"; },
            "auto: a bar on a terminal, a line at every tenth elsewhere; json: one JSON object a block on "
            "stderr")
        ->type_name("MODE")
        ->check(CLI::IsMember({"auto", "json"}).description(""));
}

CLI::Option* add_seconds_option(CLI::App& command, const std::string& name, double& seconds,
                                const std::string& description) {
    return command.add_option(name, seconds, description)->type_name("S")->check(seconds_check());
}

CLI::Option* add_count(CLI::App& command, const std::string& name, unsigned& value, unsigned least,
                       unsigned most, const std::string& description) {
    return command
        .add_option(name, value,
                    description + " (" + std::to_string(least) + " to " + std::to_string(most) + ")")
        ->type_name(name.starts_with('-') ? "N" : "")
        ->check(count_check(least, most));
}

std::chrono::milliseconds as_ms(double seconds) {
    return std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000.0)));
}

std::string exit_code_text() {
    std::string text = "Exit codes:\n";
    for (const exit_code_row_t& row : exit_code_table) {
        std::string code = std::to_string(row.code);
        code.resize(4, ' ');
        text += "  " + code + row.meaning + "\n";
    }
    return text;
}

}  // namespace velmo::tool
