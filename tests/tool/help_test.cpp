// SPDX-License-Identifier: MIT
// What velmo --help, each subcommand's --help, the man page and the bash
// completion say must agree: the same exit codes with the same meanings
// (from the one table in the tool), the same options, the same subcommands.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool/tool_runner.h"

namespace tool_test {
namespace {

using names_t = std::set<std::string>;

// Compares the help texts, the manual page and the bash completion with one another. A recursive
// walk runs --help for the root and then for the names listed under Subcommands, and gathers the
// options in sets. The manual is read as text and stripped of troff escapes, and the completion
// runs in a real bash, so that both can be compared with those sets. Exit codes are compared as
// ordered lists of code and meaning.
std::string read_text(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Troff as a reader sees it: fonts dropped, escaped hyphens plain. (No
// std::regex: GCC 12's fails the sanitizer build with its own warning.)
std::string plain(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Skips the three characters of a font change, two here and one by the loop: \fB\-v\fR
        // becomes -v. An escape cut off by the end of the text is copied as it stands.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'f' && i + 2 < text.size()) {
            i += 2;
        } else if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '-') {
            out += '-';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The rows of one section of a help text ("Options:", "Subcommands:"): the
// first column of each line indented by two, up to the blank line.
std::vector<std::string> section_rows(const std::string& help, const std::string& title) {
    std::vector<std::string> rows;
    bool inside = false;
    for (const std::string& line : lines_of(help)) {
        if (line.starts_with(title)) {
            inside = true;
        } else if (inside && line.empty()) {
            inside = false;
        } else if (inside && line.starts_with("  ") && line[2] != ' ') {
            // The first column ends at the first double space, so "  read    Read bytes" gives
            // "read". With no second column find returns npos, and substr takes the rest of the
            // line.
            rows.push_back(line.substr(2, line.find("  ", 2) - 2));
        }
    }
    return rows;
}

// Every "--name" in text.
void add_long_options(const std::string& text, names_t& names) {
    for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
        size_t end = at + 2;
        while (end < text.size() &&
               ((text[end] >= 'a' && text[end] <= 'z') || (end > at + 2 && text[end] == '-'))) {
            ++end;
        }
        // Refuses an empty name and one that follows a third hyphen: in ----x the pair before x
        // has a hyphen in front of it.
        if (end > at + 2 && (at == 0 || text[at - 1] != '-')) {
            names.insert(text.substr(at, end - at));
        }
        // The loop adds two again, so the next search starts at end: for --dry-run at 0, end is 9
        // and at becomes 7.
        at = end - 2;
    }
}

struct command_t {
    std::vector<std::string> words;  // {"raw", "read"}
    names_t options;                 // its own and the global ones it shows
};

// Every subcommand, and theirs, with the options its --help lists.
void collect(const std::vector<std::string>& words, std::vector<command_t>& commands) {
    std::vector<std::string> args = words;
    args.push_back("--help");
    const run_result_t result = run_velmo(args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    command_t command{words, {}};
    for (const std::string& row : section_rows(result.out, "Options:")) {
        add_long_options(row, command.options);
    }
    // The global options of a subcommand's help: names only, several a line.
    const size_t globals = result.out.find("\nGlobal options");
    if (globals != std::string::npos) {
        add_long_options(result.out.substr(globals, result.out.find("\n\n", globals) - globals),
                         command.options);
    }
    commands.push_back(command);
    for (const std::string& row : section_rows(result.out, "Subcommands:")) {
        std::vector<std::string> deeper = words;
        deeper.push_back(row);
        collect(deeper, commands);
    }
}

std::vector<command_t> all_commands() {
    std::vector<command_t> commands;
    collect({}, commands);
    return commands;
}

std::string section_of_manual(const std::string& name) {
    const std::string manual = read_text(VELMO_MAN_PAGE);
    // The heading must be in the manual, unquoted: otherwise start is npos and substr throws
    // std::out_of_range. For the last section the second find gives npos, and substr runs to the
    // end.
    const size_t start = manual.find(".SH " + name);
    return manual.substr(start, manual.find("\n.SH ", start + 1) - start);
}

TEST(HelpAndManualTest, ListTheSameExitCodesWithTheSameMeanings) {
    const run_result_t help = run_velmo({"--help"});
    std::vector<std::string> from_help;
    bool inside = false;
    for (const std::string& line : lines_of(help.out)) {
        if (line == "Exit codes:") {
            inside = true;
        } else if (inside && line.starts_with("        ")) {
            from_help.back().append(" ").append(line, line.find_first_not_of(' '));
        } else if (inside && line.starts_with("  ")) {
            const size_t code_end = line.find(' ', 2);
            const size_t meaning = line.find_first_not_of(' ', code_end);
            from_help.push_back(line.substr(2, code_end - 2) + " " + line.substr(meaning));
        }
    }
    std::vector<std::string> from_manual;
    const std::vector<std::string> lines = lines_of(plain(section_of_manual("EXIT STATUS")));
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].starts_with(".B ")) {
            from_manual.push_back(lines[i].substr(3) + " " + lines[i + 1]);
        }
    }
    EXPECT_GE(from_help.size(), 10U) << help.out;
    EXPECT_EQ(from_help, from_manual);
}

TEST(HelpAndManualTest, ListTheSameOptions) {
    names_t from_help;
    for (const command_t& command : all_commands()) {
        from_help.insert(command.options.begin(), command.options.end());
    }
    names_t from_manual;
    add_long_options(plain(read_text(VELMO_MAN_PAGE)), from_manual);
    EXPECT_GE(from_help.size(), 15U);
    EXPECT_EQ(from_help, from_manual);
}

// Every line of every help within the terminal's width: 80 columns unless
// COLUMNS says otherwise.
TEST(HelpTest, FitsTheWidthColumnsGives) {
    for (const char* columns : {"80", "60", "132"}) {
        setenv("COLUMNS", columns, 1);
        for (const command_t& command : all_commands()) {
            std::vector<std::string> args = command.words;
            args.push_back("--help");
            for (const std::string& line : lines_of(run_velmo(args).out)) {
                EXPECT_LE(line.size(), std::stoul(columns)) << columns << ": " << line;
            }
        }
    }
    unsetenv("COLUMNS");
}

TEST(SubcommandHelpTest, ShowsTheGlobalOptionsButNotTheTableOfExitCodes) {
    for (const command_t& command : all_commands()) {
        if (command.words.empty()) {
            continue;
        }
        std::vector<std::string> args = command.words;
        args.push_back("--help");
        const run_result_t result = run_velmo(args);
        EXPECT_NE(result.out.find("Global options (also after it; see velmo --help):"), std::string::npos)
            << command.words[0];
        // Named, not described again under every subcommand.
        EXPECT_EQ(result.out.find("Use the simulated device instead of the bus"), std::string::npos)
            << command.words[0];
        EXPECT_TRUE(command.options.contains("--simulate-faults")) << command.words[0];
        EXPECT_EQ(result.out.find("77    permission"), std::string::npos) << command.words[0];
        EXPECT_NE(result.out.find("Exit codes: see velmo --help"), std::string::npos) << command.words[0];
        // Ranges in words, not CLI11's "INT:INT in [1 - 1048576]".
        EXPECT_EQ(result.out.find(" in ["), std::string::npos) << result.out;
    }
}

// What the tool prints for shell, ending well.
std::string completion_script(const std::string& shell) {
    const run_result_t printed = run_velmo({"completion", shell});
    EXPECT_EQ(printed.exit_code, 0) << printed.err;
    return printed.out;
}

// What the bash completion offers after the words, one per line.
names_t completions(const std::vector<std::string>& words) {
    std::string line = "velmo";
    for (const std::string& word : words) {
        line += " '" + word + "'";
    }
    const temp_file_t script("complete.sh", "shopt -s extglob\n" + completion_script("bash") +
                                                "\nCOMP_WORDS=(" + line +
                                                ")\nCOMP_CWORD=" + std::to_string(words.size()) +
                                                "\n_velmo\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n");
    const run_result_t result = run_program({"/bin/bash", script.path()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    names_t offered;
    for (const std::string& word : lines_of(result.out)) {
        if (!word.empty()) {
            offered.insert(word);
        }
    }
    return offered;
}

TEST(BashCompletionTest, OffersTheSubcommandsOfTheHelp) {
    names_t subcommands;
    for (const command_t& command : all_commands()) {
        if (command.words.size() == 1) {
            subcommands.insert(command.words[0]);
        }
    }
    EXPECT_EQ(completions({""}), subcommands);
    EXPECT_EQ(completions({"fl"}), names_t{"flash"});
    EXPECT_EQ(completions({"raw", ""}), (names_t{"read", "write"}));
}

TEST(BashCompletionTest, OffersTheOptionsEachHelpLists) {
    for (const command_t& command : all_commands()) {
        if (command.words.size() != 1 || command.words[0] == "raw") {
            continue;
        }
        names_t expected = command.options;
        EXPECT_EQ(completions({command.words[0], "--"}), expected) << command.words[0];
    }
    names_t globals = all_commands().front().options;
    EXPECT_EQ(completions({"--"}), globals);
}

// zsh and fish are printed from the same table: every option of every help
// is in each, and each parses where its shell is installed.
TEST(CompletionTest, ZshAndFishOfferWhatTheHelpLists) {
    for (const std::string shell : {"zsh", "fish"}) {
        const std::string script = completion_script(shell);
        for (const command_t& command : all_commands()) {
            for (const std::string& option : command.options) {
                const std::string name = shell == "fish" ? "-l " + option.substr(2) : option;
                EXPECT_NE(script.find(name), std::string::npos) << shell << ": " << option;
            }
            if (command.words.size() == 1) {
                EXPECT_NE(script.find(command.words[0]), std::string::npos)
                    << shell << ": " << command.words[0];
            }
        }
        const std::string binary = "/usr/bin/" + shell;
        if (std::filesystem::exists(binary)) {
            const temp_file_t file("completion." + shell, script);
            const run_result_t parsed = run_program({binary, "-n", file.path()});
            EXPECT_EQ(parsed.exit_code, 0) << shell << ": " << parsed.err;
        }
    }
}

TEST(BashCompletionTest, OffersFaultNamesAndProgressModes) {
    EXPECT_EQ(completions({"--simulate-faults", "delay=5,re"}),
              (names_t{"delay=5,refuse=", "delay=5,reject="}));
    EXPECT_EQ(completions({"--simulate", "flash", "--progress", ""}), (names_t{"auto", "json"}));
}

}  // namespace
}  // namespace tool_test
