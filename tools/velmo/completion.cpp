// SPDX-License-Identifier: MIT
#include "completion.h"

#include "commands.h"

#include <cstdio>
#include <set>
#include <vector>

namespace velmo::tool {
namespace {

using enum completes_t;

// Every subcommand with its operand, every option with what its value is.
constexpr completion_row_t completion_table[] = {
    {"", "-q", nothing},
    {"", "--quiet", nothing},
    {"", "-v", nothing},
    {"", "--verbose", nothing},
    {"", "--simulate", nothing},
    {"", "--simulate-faults", faults},
    {"", "--capture", pcap_file},
    {"", "--simulate-replay", pcap_file},
    {"", "--device", devices},
    {"", "--wait", value},
    {"", "--help", nothing},
    {"", "--version", nothing},
    {"list", "", nothing},
    {"list", "--json", nothing},
    {"send", "", nothing},
    {"send", "--data-file", file},
    {"send", "--timeout", value},
    {"send", "--repeat", value},
    {"send", "--json", nothing},
    {"image", "", file},
    {"image", "--all", nothing},
    {"image", "--timeout", value},
    {"image", "--json", nothing},
    {"image", "--progress", modes},
    {"flash", "", hex_file},
    {"flash", "--all", nothing},
    {"flash", "--dry-run", nothing},
    {"flash", "--as-loaded", nothing},
    {"flash", "--timeout", value},
    {"flash", "--json", nothing},
    {"flash", "--progress", modes},
    {"hex-info", "", hex_file},
    {"hex-info", "--as-loaded", nothing},
    {"hex-info", "--json", nothing},
    {"raw", "", nothing},
    {"raw write", "", nothing},
    {"raw read", "", nothing},
    {"udev-rules", "", nothing},
    {"demo", "", hex_file},
    {"decode", "", pcap_file},
    {"simulate", "", program},
    {"simulate", "--faults", faults},
    {"simulate", "--devices", value},
    {"wait", "", nothing},
    {"wait", "--timeout", value},
    {"completion", "", nothing},
};

// Used by all three shells: split at spaces, inside double quotes for bash and zsh and single
// quotes for fish, so no word may contain a space or a quote. A word that ends in = still wants
// its value typed after it.
constexpr const char* fault_words =
    "delay= silence= reject= corrupt= junk= refuse= unplug= write-timeout= "
    "absent denied busy";
constexpr const char* mode_words = "auto json";
// Must name the same shells as the branches of completion_script; a word without a branch would be
// offered but give an empty script.
constexpr const char* shell_words = "bash zsh fish";

// These words are the contract with the scripts: _velmo_value and _velmo_operand echo them, and
// the case statements in bash_body and zsh_body match them. Renaming one here alone makes its
// completion silently stop. The switch has no default, so a compiler can warn when a new
// enumerator lacks a case.
const char* kind_name(completes_t kind) {
    switch (kind) {
        case nothing:
            return "";
        case value:
            return "value";
        case file:
            return "file";
        case hex_file:
            return "hex";
        case pcap_file:
            return "pcap";
        case faults:
            return "faults";
        case modes:
            return "modes";
        case program:
            return "program";
        case devices:
            return "devices";
    }
    return "";
}

// The separator goes before each word once the text is no longer empty, so {"write", "read"} gives
// "write read" and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

// The words of the table: subcommands of parent ("" for the top), options
// of where.
std::vector<std::string> subcommands_of(const std::string& parent) {
    std::vector<std::string> names;
    for (const completion_row_t& row : completion_table) {
        const std::string where = row.where;
        // Only a row with an empty word stands for a subcommand; option rows and the global rows
        // are passed over.
        if (*row.word != '\0' || where.empty()) {
            continue;
        }
        const size_t space = where.rfind(' ');
        // Splits at the last space: "raw write" has parent "raw" and name "write", while "list"
        // has no space and so belongs to the parent "". Thus subcommands_of("raw") gives write and
        // read, and neither shows up at the top level.
        if ((space == std::string::npos ? std::string() : where.substr(0, space)) == parent) {
            names.push_back(space == std::string::npos ? where : where.substr(space + 1));
        }
    }
    return names;
}

// Matches where exactly: "" gives only the global options, and the options of a nested subcommand
// would not be listed under its parent.
std::vector<std::string> options_of(const std::string& where) {
    std::vector<std::string> names;
    for (const completion_row_t& row : completion_table) {
        // where is a std::string, so this compares the text and not the pointers.
        if (row.where == where && *row.word != '\0') {
            names.emplace_back(row.word);
        }
    }
    return names;
}

// Each option that takes a value, once, with the kind of its value.
std::vector<completion_row_t> value_options() {
    std::vector<completion_row_t> rows;
    std::set<std::string> seen;
    for (const completion_row_t& row : completion_table) {
        // The insert comes last so that only rows that take a value mark a word as seen. --timeout
        // occurs under send, image, flash and wait but yields one row, the first; an option must
        // therefore mean the same kind of value under every subcommand.
        if (*row.word != '\0' && row.completes != nothing && seen.insert(row.word).second) {
            rows.push_back(row);
        }
    }
    return rows;
}

// Each subcommand ("raw write" as "write") whose operand completes.
std::vector<completion_row_t> operands() {
    std::vector<completion_row_t> rows;
    for (const completion_row_t& row : completion_table) {
        // Subcommands whose operand has nothing to complete, such as list, are left out, so
        // _velmo_operand prints nothing for them and the scripts go on to their other cases.
        if (*row.word == '\0' && *row.where != '\0' && row.completes != nothing) {
            rows.push_back(row);
        }
    }
    return rows;
}

// Shell case arms: "  word) echo kind ;;" for the rows.
std::string case_arms(const std::vector<completion_row_t>& rows, bool by_word) {
    std::string text;
    for (const completion_row_t& row : rows) {
        // With by_word a row is keyed by its option, as in "--timeout) echo value ;;", otherwise
        // by its subcommand, as in "flash) echo hex ;;".
        text += std::string("        ") + (by_word ? row.word : row.where) + ") echo " +
                kind_name(row.completes) + " ;;\n";
    }
    return text;
}

// What bash and zsh share: the table as shell functions.
std::string shell_tables() {
    std::string options;
    for (const std::string& command : subcommands_of("")) {
        // A subcommand without options, such as demo, gets no arm: the shell's case then matches
        // nothing and prints nothing.
        if (const std::vector<std::string> names = options_of(command); !names.empty()) {
            options += "        " + command + ") echo \"" + joined(names) + "\" ;;\n";
        }
    }
    std::string children;
    for (const std::string& command : subcommands_of("")) {
        // Only raw has children in the table, which gives the single arm: raw) echo "write read"
        // ;;
        if (const std::vector<std::string> names = subcommands_of(command); !names.empty()) {
            children += "        " + command + ") echo \"" + joined(names) + "\" ;;\n";
        }
    }
    // Joins the variables and functions that both script bodies call, so their names must stay in
    // step with those bodies. _velmo_devices takes the quoted node, port and serial values out of
    // the JSON; a null has no quotes and is skipped. The serial substitution has to run first: it
    // turns the pair into serial=VALUE, which no longer starts with a quote, so the second one
    // leaves it alone and strips the other two to their bare value.
    return "_velmo_subcommands=\"" + joined(subcommands_of("")) + "\"\n_velmo_globals=\"" +
           joined(options_of("")) + "\"\n_velmo_faults=\"" + fault_words + "\"\n_velmo_modes=\"" +
           mode_words + "\"\n_velmo_shells=\"" + shell_words +
           "\"\n\n# The options of one subcommand, the global ones apart.\n_velmo_options() {\n    case $1 "
           "in\n" +
           options +
           "    esac\n}\n\n# The subcommands of one subcommand.\n_velmo_children() {\n    case $1 in\n" +
           children +
           "    esac\n}\n\n# What an option's value is; nothing for a flag.\n_velmo_value() {\n    case $1 "
           "in\n" +
           case_arms(value_options(), true) +
           "    esac\n}\n\n# What a subcommand's operand is.\n_velmo_operand() {\n    case $1 in\n" +
           case_arms(operands(), false) +
           "    esac\n}\n\n# The nodes, port paths and serial numbers of the devices on the bus.\n"
           "_velmo_devices() {\n"
           "    velmo list --json 2>/dev/null | grep -o '\"\\(node\\|port\\|serial\\)\": *\"[^\"]*\"' |\n"
           "        sed 's/^\"serial\": *\"\\(.*\\)\"$/serial=\\1/; s/^\"[a-z]*\": *\"\\(.*\\)\"$/\\1/'\n"
           "}\n";
}

// The raw string has its own delimiter because the script itself contains )". The subcommand is
// the first word without a dash that is not the value of the option before it: in "velmo --device
// X send" X is skipped and send is found. For faults only the part after the last comma is
// completed and the rest put back by -P, so "absent,bu" becomes "absent,busy". After a subcommand
// --version is cut from the global options together with the space before it, so it must not be
// the first of them in the table.
constexpr const char* bash_body = R"bash(
_velmo() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local i word subcommand="" after_dashes="" kind
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == -- ]]; then
            after_dashes=1
        elif [[ -z $subcommand && $word != -* && -z $(_velmo_value "${COMP_WORDS[i - 1]}") ]]; then
            subcommand=$word
        fi
    done
    # velmo simulate ... -- PROGRAM: the program's own words.
    if [[ -n $after_dashes ]]; then
        COMPREPLY=($(compgen -c -- "$cur"))
        return
    fi
    kind=$(_velmo_value "$prev")
    if [[ -z $kind && $cur != -* && -n $subcommand ]]; then
        local children
        children=$(_velmo_children "$subcommand")
        if [[ -n $children && $prev == "$subcommand" ]]; then
            COMPREPLY=($(compgen -W "$children" -- "$cur"))
            return
        fi
        kind=$(_velmo_operand "$subcommand")
    fi
    case $kind in
        faults)
            local done_part=${cur%,*}
            [[ $done_part == "$cur" ]] && done_part="" || done_part+=","
            COMPREPLY=($(compgen -P "$done_part" -W "$_velmo_faults" -- "${cur##*,}"))
            compopt -o nospace 2>/dev/null
            return
            ;;
        modes) COMPREPLY=($(compgen -W "$_velmo_modes" -- "$cur")); return ;;
        pcap) COMPREPLY=($(compgen -f -X '!*.pcap' -- "$cur") $(compgen -d -- "$cur")); return ;;
        hex) COMPREPLY=($(compgen -f -X '!*.@(hex|ihex|HEX)' -- "$cur") $(compgen -d -- "$cur")); return ;;
        file) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        devices) COMPREPLY=($(compgen -W "$(_velmo_devices)" -- "$cur")); return ;;
        value | program) return ;;
    esac
    if [[ -z $subcommand ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$_velmo_globals" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$_velmo_subcommands" -- "$cur"))
        fi
    elif [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_velmo_options "$subcommand") ${_velmo_globals/ --version/}" -- "$cur"))
    elif [[ $subcommand == completion && $prev == completion ]]; then
        COMPREPLY=($(compgen -W "$_velmo_shells" -- "$cur"))
    fi
}
complete -F _velmo velmo
)bash";

// Follows the same steps as bash_body, so a change to one usually belongs in both. Words count
// from 1 in zsh, with velmo itself first, hence the loop from 2. At -- the words up to and
// including it are shifted away and CURRENT is lowered by as many, so _normal sees the program's
// own command line: in "velmo simulate -- ls -" 3 words go and CURRENT falls from 5 to 2. zsh does
// not split an unquoted variable, so the lists need the ${=...} form.
constexpr const char* zsh_body = R"zsh(
_velmo() {
    local i word prev=$words[CURRENT-1] cur=$words[CURRENT] subcommand="" kind
    for ((i = 2; i < CURRENT; i++)); do
        word=$words[i]
        if [[ $word == -- ]]; then
            shift $((i)) words
            (( CURRENT -= i ))
            _normal
            return
        elif [[ -z $subcommand && $word != -* && -z $(_velmo_value $words[i-1]) ]]; then
            subcommand=$word
        fi
    done
    kind=$(_velmo_value $prev)
    if [[ -z $kind && $cur != -* && -n $subcommand ]]; then
        local children=$(_velmo_children $subcommand)
        if [[ -n $children && $prev == $subcommand ]]; then
            compadd -- ${=children}
            return
        fi
        kind=$(_velmo_operand $subcommand)
    fi
    case $kind in
        faults) compset -P '*,'; compadd -S '' -- ${=_velmo_faults}; return ;;
        modes) compadd -- ${=_velmo_modes}; return ;;
        pcap) _files -g '*.pcap'; return ;;
        hex) _files -g '*.(hex|ihex|HEX)'; return ;;
        file) _files; return ;;
        devices) compadd -- ${(f)"$(_velmo_devices)"}; return ;;
        value | program) return ;;
    esac
    if [[ -z $subcommand ]]; then
        [[ $cur == -* ]] && compadd -- ${=_velmo_globals} || compadd -- ${=_velmo_subcommands}
    elif [[ $cur == -* ]]; then
        compadd -- ${=$(_velmo_options $subcommand)} ${=_velmo_globals/ --version/}
    elif [[ $subcommand == completion && $prev == completion ]]; then
        compadd -- ${=_velmo_shells}
    fi
}
_velmo "$@"
)zsh";

// Gives the -n test that limits a completion to one subcommand. A global option has an empty where
// and gets no test, so fish offers it everywhere.
std::string fish_condition(const std::string& where) {
    if (where.empty()) {
        return "";
    }
    const size_t space = where.find(' ');
    if (space == std::string::npos) {
        return " -n '__fish_seen_subcommand_from " + where + "'";
    }
    // A nested subcommand is tested by its parent only: "raw read" gives the test for raw, which
    // is what fish_script needs to offer read after raw.
    return " -n '__fish_seen_subcommand_from " + where.substr(0, space) + "'";
}

// Turns the kind into flags of fish's complete: -x requires a value and rules out files, while -r
// -F requires one and brings files back despite the general -f in fish_script. The three file
// kinds are treated alike, with no filter on the extension. An empty result leaves an option a
// plain flag.
std::string fish_value(completes_t kind) {
    switch (kind) {
        case nothing:
            return "";
        case value:
            return " -x";
        case file:
        case hex_file:
        case pcap_file:
            return " -r -F";
        case faults:
            return std::string(" -x -a '") + fault_words + "'";
        case modes:
            return std::string(" -x -a '") + mode_words + "'";
        case program:
            return " -x -a '(__fish_complete_subcommand -- simulate)'";
        case devices:
            return " -x -a '(__velmo_devices)'";
    }
    return "";
}

// The nodes, port paths and serial numbers of the devices on the bus.
constexpr const char* fish_devices = R"fish(function __velmo_devices
    velmo list --json 2>/dev/null | string match -ar '"(?:node|port|serial)": *"[^"]*"' |
        string replace -r '^"serial": *"(.*)"$' 'serial=$1' | string replace -r '^"[a-z]+": *"(.*)"$' '$1'
end
)fish";

// Turns file completion off for velmo, offers the top-level subcommands while none is typed, then
// adds a line for each table row that has something to complete. Unlike bash and zsh there is no
// function of its own to find the subcommand: each line carries its condition.
std::string fish_script() {
    std::string text = std::string(fish_devices) +
                       "complete -c velmo -f\ncomplete -c velmo -n __fish_use_subcommand -a '" +
                       joined(subcommands_of("")) + "'\n";
    for (const completion_row_t& row : completion_table) {
        const std::string word = row.word;
        const std::string where = row.where;
        if (word.empty()) {
            // A nested row is offered as a word after its parent: "raw write" ends in -a 'write'.
            // A top-level row needs a line only if its operand completes, as its name is already
            // in the list above.
            if (where.find(' ') != std::string::npos) {
                text += "complete -c velmo" + fish_condition(where) + " -a '" +
                        where.substr(where.find(' ') + 1) + "'\n";
            } else if (row.completes != nothing) {
                text += "complete -c velmo" + fish_condition(where) + fish_value(row.completes) + "\n";
            }
            continue;
        }
        // The long form is tested first because a short option's single dash would match it too:
        // "--json" becomes " -l json" and "-q" becomes " -s q".
        const std::string name = word.starts_with("--") ? " -l " + word.substr(2) : " -s " + word.substr(1);
        // The row for image and --timeout, for example, ends in " -l timeout -x" after the
        // condition for image.
        text += "complete -c velmo" + fish_condition(where) + name + fish_value(row.completes) + "\n";
    }
    // Added by hand because the table gives completion an operand of kind nothing, so the loop
    // writes no line for it.
    return text + "complete -c velmo -n '__fish_seen_subcommand_from completion' -a '" + shell_words + "'\n";
}

}  // namespace

// For a shell name that completion_script does not know this prints nothing and still returns 0.
int run_completion(const std::string& shell) {
    std::fputs(completion_script(shell).c_str(), stdout);
    return 0;
}

std::string completion_script(const std::string& shell) {
    const std::string head = "# " + shell + " completion for velmo, printed by `velmo completion " + shell +
                             "` from the tool's one table\n";
    if (shell == "bash") {
        // The shared tables come before the body, which calls their functions and reads their
        // variables.
        return head + shell_tables() + bash_body;
    }
    if (shell == "zsh") {
        // zsh's completion system looks for #compdef on the first line of a file, so it has to
        // stand before the head comment.
        return "#compdef velmo\n" + head + shell_tables() + zsh_body;
    }
    if (shell == "fish") {
        return head + fish_script();
    }
    return {};
}

}  // namespace velmo::tool
