// SPDX-License-Identifier: MIT
#include "cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string_view>

#include "bus.h"
#include "commands.h"
#include "exit_codes.h"
#include "libusb_loaded.h"
#include "rig.h"
#include "simulation.h"
#include "terminal.h"
#include "usb/device.h"
#include "velmo_usb.h"
#include "version.h"

namespace velmo::tool {
namespace {

// The options that give one look across subcommands.

constexpr double most_seconds = 86400.0;
#if defined(_WIN32)
constexpr unsigned most_raw_read = 65536;
#else
constexpr unsigned most_raw_read = 16384;
#endif

// No description of its own: CLI11 would print it beside the type name.
CLI::Validator seconds_check() {
    // A CLI11 validator answers with an empty string to accept the text and with the message to
    // print to refuse it.
    return CLI::Validator(
        [](const std::string& text) -> std::string {
            double seconds = 0;
            // from_chars ignores the locale and skips no leading space. It stops at the first
            // character it cannot use, so "5s" gives 5 with end at the "s", and the comparison
            // with the end of the text refuses it.
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
            // from_chars also reads "inf" and "nan". A NaN is neither <= 0 nor > most_seconds, so
            // without isfinite it would pass both range tests.
            if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
                !std::isfinite(seconds) || seconds <= 0 || seconds > most_seconds) {
                return "'" + text + "' is not a number of seconds above 0 and at most 86400";
            }
            return {};
        },
        "");
}

// Both bounds are inclusive and are captured by value, since the validator outlives this call.
CLI::Validator count_check(unsigned least, unsigned most) {
    return CLI::Validator(
        [least, most](const std::string& text) -> std::string {
            unsigned value = 0;
            // For an unsigned type from_chars takes no minus sign, so "-1" is an error rather than
            // a huge number. A value too large for unsigned sets error as well, and "0x10" stops
            // behind its 0 and fails the end test.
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

// --json on a subcommand that reports through report.h.
void add_json_flag(CLI::App& command, options_t& options) {
    command.add_flag("--json", options.json,
                     "Print the result as one JSON document on stdout, and nothing else there");
}

// --as-loaded on a subcommand that judges a firmware file.
void add_as_loaded_flag(CLI::App& command, bool& as_loaded) {
    command.add_flag("--as-loaded", as_loaded,
                     "Take data after the end-of-file record and overlapping records as the library does "
                     "(refused otherwise)");
}

// --progress=MODE on a subcommand that sends trains.
void add_progress_option(CLI::App& command, options_t& options) {
    // CLI11 runs the check before this function, so mode is "auto" or "json" here. The lambda
    // keeps a reference to options, which must outlive the parse.
    command
        .add_option_function<std::string>(
            "--progress", [&options](const std::string& mode) { options.progress_json = mode == "json"; },
            "auto: a bar on a terminal, a line at every tenth elsewhere; json: one JSON object a block on "
            "stderr")
        ->type_name("MODE")
        ->check(CLI::IsMember({"auto", "json"}).description(""));
}

// A time in seconds, above 0 and at most a day, as "--timeout S".
CLI::Option* add_seconds_option(CLI::App& command, const std::string& name, double& seconds,
                                const std::string& description) {
    // The option writes through the reference, so seconds must live until the parse is over; when
    // the option is not given, it keeps the value it had.
    return command.add_option(name, seconds, description)->type_name("S")->check(seconds_check());
}

// A whole number from least to most, shown as "N" with its range in words.
CLI::Option* add_count(CLI::App& command, const std::string& name, unsigned& value, unsigned least,
                       unsigned most, const std::string& description) {
    // A positional such as "N" is already listed under its own name, so it gets an empty type
    // name; an option such as "--repeat" needs the "N" to show that it takes a value.
    return command
        .add_option(name, value,
                    description + " (" + std::to_string(least) + " to " + std::to_string(most) + ")")
        ->type_name(name.starts_with('-') ? "N" : "")
        ->check(count_check(least, most));
}

// When command is chosen, its work becomes the action.
void on_chosen(CLI::App& command, action_t& action, action_t work) {
    // action is the caller's variable and must still exist when the parse runs the callback.
    // Nothing is executed here: work is copied into action, together with the shared pointers it
    // captured, which keeps the option structs alive after the parser is gone.
    command.callback([&action, work = std::move(work)] { action = work; });
}

std::string hex_byte_text(int value) {
    // Two digits at least, so 5 becomes "0x05". The buffer has room for five hex digits and the
    // terminator; snprintf would cut anything longer.
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

// The subcommands, in the order --help lists them. Each binds its options
// to its struct of commands.h, shared with its work, which reads it once
// the command line has been parsed.

void add_list(CLI::App& app, options_t& options, action_t& action) {
    CLI::App* command = app.add_subcommand(
        "list", "List the devices " + device_id_text() + " on the bus and whether each can be opened");
    add_json_flag(*command, options);
    on_chosen(*command, action, [&options] { return run_list(options); });
}

void add_send(CLI::App& app, options_t& options, action_t& action) {
    // Shared because the struct has two users with different lifetimes: the parser fills it
    // through references, and the action, which outlives the parser, reads it.
    auto send = std::make_shared<send_options_t>();
    CLI::App* command = app.add_subcommand("send", "Send one command and print its answer");
    command->add_option("CMD", send->command, "The command word in hex, e.g. 0x0042")->required();
    command->add_option("BYTE", send->bytes, "Payload bytes in hex, e.g. 01 ff");
    command->add_option("--data-file", send->data_file, "Payload bytes from this file (after any BYTEs)");
    add_seconds_option(*command, "--timeout", send->timeout_s, "Seconds to wait for the answer (default 5)");
    add_count(*command, "--repeat", send->repeat, 1, 1000000,
              "Send it N times, one after the other, and print the round trips");
    add_json_flag(*command, options);
    on_chosen(*command, action, [&options, send] { return run_send(options, *send); });
}

void add_train_options(CLI::App& command, options_t& options, train_options_t& train) {
    add_seconds_option(command, "--timeout", train.timeout_s,
                       "Seconds to wait for each block's answer (default 5)");
    add_json_flag(command, options);
    add_progress_option(command, options);
}

void add_trains(CLI::App& app, options_t& options, action_t& action) {
    auto train = std::make_shared<train_options_t>();

    CLI::App* image = app.add_subcommand("image", "Send a raw image file (SetImageFull) with progress");
    image->add_option("FILE", train->file, "The image, sent byte for byte")->required();
    add_train_options(*image, options, *train);
    on_chosen(*image, action, [&options, train] { return run_image(options, *train); });

    CLI::App* flash =
        app.add_subcommand("flash", "Send an Intel HEX firmware file (SetFirmware) with progress");
    flash->add_option("FILE", train->file, "The firmware as Intel HEX text")->required();
    flash->add_flag("--dry-run", train->dry_run, "Check the file as hex-info does and send nothing");
    add_as_loaded_flag(*flash, train->as_loaded);
    add_train_options(*flash, options, *train);
    on_chosen(*flash, action, [&options, train] { return run_flash(options, *train); });
}

void add_hex_info(CLI::App& app, options_t& options, action_t& action) {
    auto file = std::make_shared<std::string>();
    auto as_loaded = std::make_shared<bool>(false);
    CLI::App* command = app.add_subcommand(
        "hex-info",
        "Check an Intel HEX file with the library's loader: extent, blocks and codes, or its first fault");
    command->add_option("FILE", *file, "The firmware as Intel HEX text")->required();
    add_as_loaded_flag(*command, *as_loaded);
    add_json_flag(*command, options);
    on_chosen(*command, action,
              [&options, file, as_loaded] { return run_hex_info(options, *file, *as_loaded); });
}

void add_raw(CLI::App& app, options_t& options, action_t& action) {
    auto raw = std::make_shared<raw_options_t>();
    CLI::App* command =
        app.add_subcommand("raw", "Raw bulk transfers beside the protocol (SetData, GetData)");
    command->require_subcommand(1);

    CLI::App* write = command->add_subcommand(
        "write", "Write bytes to endpoint " + hex_byte_text(device_endpoint_out) + " (SetData)");
    write->add_option("BYTE", raw->bytes, "Bytes in hex")->required();
    on_chosen(*write, action, [raw] { return run_raw_write(*raw); });

    CLI::App* read = command->add_subcommand("read", "Read up to N bytes from endpoint " +
                                                         hex_byte_text(device_endpoint_in) +
                                                         " (GetData), waiting up to 5 s");
    // Above libusb 0.1's piece, a transfer that ends on a piece's boundary
    // is lost (velmo_usb.h, GetData).
    add_count(*read, "N", raw->count, 1, most_raw_read, "Most bytes to read; more could lose data")
        ->required();
    on_chosen(*read, action, [&options, raw] { return run_raw_read(options, *raw); });
}

void add_udev_rules(CLI::App& app, options_t& options, action_t& action) {
    CLI::App* command =
        app.add_subcommand("udev-rules", "Print the udev rules file and the commands that install it");
    on_chosen(*command, action, [&options] { return run_udev_rules(options); });
}

void add_demo(CLI::App& app, options_t& options, action_t& action) {
    auto file = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand(
        "demo",
        "Run the library against the simulated device: a command, an image, the sample firmware, a report");
    // Optional: without it the string stays empty, which run_demo takes as the request for the
    // sample.
    command->add_option("FILE", *file, "Firmware to send instead of the sample (Intel HEX)");
    on_chosen(*command, action, [&options, file] { return run_demo(options, *file); });
}

// The options go unused, but the parameter stays so that the function fits command_adder_t.
void add_decode(CLI::App& app, options_t&, action_t& action) {
    auto file = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand(
        "decode", "Print a capture (velmo --capture, or usbmon's of the device) as the -vv trace");
    command->add_option("FILE", *file, "The capture: pcap or pcapng, of Linux usbmon records")->required();
    on_chosen(*command, action, [file] { return run_decode(*file); });
}

void add_simulate(CLI::App& app, options_t& options, action_t& action) {
    auto simulate = std::make_shared<simulate_options_t>();
#if defined(_WIN32)
    // Windows has no preload: the command line is taken as on Linux, and
    // the subcommand says how it is done there.
    CLI::App* command = app.add_subcommand(
        "simulate", "Linux only; on Windows put the program beside bin\\simulation's DLLs");
#else
    CLI::App* command = app.add_subcommand(
        "simulate",
        "Run a host program against the simulated device: the library it loads finds the device that "
        "--simulate shows, with the faults of --faults");
#endif
    command
        ->add_option("--faults", simulate->faults,
                     "Turn on faults of the simulated device: the list of --simulate-faults (velmo --help)")
        ->type_name("FAULTS");
    command->add_option("PROGRAM", simulate->program, "The program and its arguments, after --")->required();
    on_chosen(*command, action, [&options, simulate]() -> int { run_simulate(options, *simulate); });
}

void add_completion(CLI::App& app, options_t&, action_t& action) {
    auto shell = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand("completion", "Print the completion script for bash, zsh or fish");
    command->add_option("SHELL", *shell, "bash, zsh or fish")
        ->required()
        ->check(CLI::IsMember({"bash", "zsh", "fish"}).description(""));
    on_chosen(*command, action, [shell] { return run_completion(*shell); });
}

using command_adder_t = void (*)(CLI::App& app, options_t& options, action_t& action);
constexpr command_adder_t commands[] = {add_list,       add_send, add_trains, add_hex_info, add_raw,
                                        add_udev_rules, add_demo, add_decode, add_simulate, add_completion};

void add_global_options(CLI::App& app, options_t& options) {
    app.add_flag("-q,--quiet", options.quiet, "Print no progress and no advice, only results and failures");
    app.add_flag("-v,--verbose", options.verbosity,
                 "-v: transfer errors the library outlives; -vv: also every frame sent and received");
    app.add_option("--simulate-faults", options.faults, fault_list_help)->type_name("FAULTS");
    app.add_option("--capture", options.capture,
                   "Write every USB transfer to this file, for Wireshark (pcap)")
        ->type_name("FILE.pcap");
    app.add_option("--simulate-replay", options.replay,
                   "Simulate the device of a capture: it answers each request as the captured one did")
        ->type_name("FILE.pcap");
}

// A subcommand's help names the global options, which work after it too,
// and leaves what they do and the table of exit codes to velmo --help.
void set_subcommand_footers(const CLI::App& app, CLI::App& command, const std::string& globals) {
    // The empty filter selects every registered subcommand; called without an argument,
    // get_subcommands would return only those met in a parse, and none has taken place yet.
    for (CLI::App* sub : command.get_subcommands({})) {
        sub->footer(globals + "\nExit codes: see velmo --help or man velmo.\n");
        // Goes one level down, so that "raw write" and "raw read" get the footer too.
        set_subcommand_footers(app, *sub, globals);
    }
}

// The global options by name, as many a line as fit.
std::string global_options_text(const CLI::App& app, size_t width) {
    std::string text = "Global options (also after it; see velmo --help):\n";
    std::string line;
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_name() == "--help" || option->get_name() == "--version") {
            continue;
        }
        const std::string type = option->get_type_name();
        const std::string name =
            option->get_name(false, true) + (option->get_type_size() > 0 && !type.empty() ? " " + type : "");
        if (!line.empty() && 2 + line.size() + 2 + name.size() > width) {
            text += "  " + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : "  ") + name;
    }
    return text + "  " + line + "\n";
}

// CLI11's help, with every description wrapped to the width it is given.
class wrapping_formatter_t : public CLI::Formatter {
public:
    explicit wrapping_formatter_t(size_t width) : width_(width) { column_width(name_column); }

    std::string make_option_desc(const CLI::Option* option) const override {
        return wrap_text(CLI::Formatter::make_option_desc(option), width_ - name_column);
    }
    std::string make_subcommand(const CLI::App* sub) const override {
        std::stringstream out;
        CLI::detail::format_help(out, sub->get_display_name(true),
                                 wrap_text(sub->get_description(), width_ - name_column), name_column);
        return out.str();
    }
    std::string make_description(const CLI::App* app) const override {
        const std::string text = CLI::Formatter::make_description(app);
        return text.empty() ? text : wrap_text(text, width_) + "\n";
    }

private:
    static constexpr size_t name_column = 28;
    const size_t width_;
};

// The tool, the library and the libusb 0.1 it reached: what a bug report
// needs first.
std::string version_text() {
    return std::string("velmo ") + tool_version + "\nlibrary: velmo_usb " +
           std::to_string(VELMO_USB_VERSION_MAJOR) + "." + std::to_string(VELMO_USB_VERSION_MINOR) + "." +
           std::to_string(VELMO_USB_VERSION_PATCH) + " (" + build_text + ")\nlibusb 0.1: " + libusb_loaded();
}

// The first word that is neither an option nor an option's value: what the
// user meant as the subcommand.
std::string first_word(const CLI::App& app, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        // Everything behind "--" is positional, so the next word counts even if it starts with a
        // dash; with nothing behind it there is no word.
        if (word == "--") {
            return i + 1 < argc ? argv[i + 1] : "";
        }
        if (!word.starts_with('-')) {
            return std::string(word);
        }
        // Gives null for a name the app does not know, such as the bundled "-vv"; that word is
        // then skipped alone.
        const CLI::Option* option = app.get_option_no_throw(std::string(word));
        // In "--capture a.pcap lst" the option takes a value, so a.pcap is stepped over and "lst"
        // is found. "--capture=a.pcap" carries its value with it, and a flag has type size 0, so
        // neither skips a word.
        if (option != nullptr && option->get_type_size() > 0 && word.find('=') == std::string_view::npos) {
            ++i;
        }
    }
    return {};
}

// Help and the version are printed on stdout; any other parse error ends
// the command as a usage failure.
void parse_failed(CLI::App& app, const CLI::ParseError& error, int argc, char** argv) {
    // CLI11 reports --help and --version as exceptions too, with exit code 0. This is the only way
    // the function returns; every other error leaves it as a failure_t.
    if (error.get_exit_code() == 0) {
        app.exit(error);
        return;
    }
    std::string message = error.what();
    // CLI11's message is replaced only if no subcommand was recognised and the first word names
    // none: "velmo lst" gives "unknown subcommand 'lst'". With no word at all, or a known one,
    // CLI11's own text stands.
    if (app.get_subcommands().empty()) {
        const std::string word = first_word(app, argc, argv);
        const std::vector<CLI::App*> known = app.get_subcommands({});
        if (!word.empty() && std::none_of(known.begin(), known.end(),
                                          [&word](const CLI::App* sub) { return sub->check_name(word); })) {
            message = "unknown subcommand '" + word + "'";
        }
    }
    throw failure_t{exit_usage, message};
}

}  // namespace

command_line_t parse_command_line(int argc, char** argv, options_t& options) {
    CLI::App app(
        "velmo: talk to the velmo USB bulk device " + device_id_text() + " through the velmo_usb library",
        "velmo");
    app.set_version_flag("--version", version_text);
    const size_t width = terminal_columns(stdout);
    app.formatter(std::make_shared<wrapping_formatter_t>(width));
    app.require_subcommand(1);
    app.fallthrough();
    // A path such as /tmp/image.bin is a file, never a Windows-style option.
    app.allow_windows_style_options(false);
    add_global_options(app, options);

    action_t action;
    for (const command_adder_t add : commands) {
        add(app, options, action);
    }
    // --simulate[=N], --device, --wait, wait, --all, simulate --devices.
    add_rig_options(app, options, action, argc, argv);
    set_subcommand_footers(app, app, global_options_text(app, width));
    app.footer(exit_code_text(width));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        parse_failed(app, error, argc, argv);
        return {};
    }
    if (app.got_subcommand("simulate") && (!options.capture.empty() || !options.replay.empty())) {
        // The host program's library reaches the stand-in, not this tool.
        throw failure_t{
            exit_usage,
            std::string(options.capture.empty() ? "--simulate-replay" : "--capture") +
                " does not reach a program that simulate runs: capture its traffic with usbmon "
                "(velmo decode reads that capture), or use --capture with velmo's own subcommands"};
    }
    return {std::move(action), app.got_subcommand("demo") || app.got_subcommand("simulate")};
}

}  // namespace velmo::tool
