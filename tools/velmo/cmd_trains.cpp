// velmo image FILE and velmo flash FILE.hex: the two block trains.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>

#include "bytes.h"
#include "connection.h"
#include "exit_codes.h"
#include "firmware_file.h"
#include "options.h"
#include "report.h"
#include "train.h"
#include "velmo_usb.h"

namespace velmo::tool {
namespace {

constexpr uint32_t block_size = 1024;
constexpr uint32_t most_image_blocks = 16383;  // what the request queue holds

struct train_options_t {
    std::string file;
    double timeout_s = 5.0;
    bool dry_run = false;
};

void add_train_options(CLI::App& command, options_t& options, train_options_t& train) {
    add_seconds_option(command, "--timeout", train.timeout_s,
                       "Seconds to wait for each block's answer (default 5)");
    add_json_flag(command, options);
    add_progress_option(command, options);
}

int send_image(const options_t& options, const train_options_t& train) {
    const bytes_t image = read_file(train.file);
    report()["file"] = train.file;
    if (image.empty()) {
        throw failure_t{exit_bad_input, train.file + ": the file is empty: nothing to send"};
    }
    const auto blocks = static_cast<uint32_t>((image.size() + block_size - 1) / block_size);
    if (image.size() > uint64_t{most_image_blocks} * block_size) {
        throw failure_t{exit_bad_input, train.file + ": " + std::to_string(image.size()) +
                                            " bytes is more than the request queue holds (" +
                                            std::to_string(most_image_blocks) + " blocks of 1024)"};
    }
    connection_t connection(options.verbosity >= 1);
    run_train(connection, options,
              {"image", blocks, image.size(),
               [&] { return SetImageFull(image.data(), static_cast<uint32_t>(image.size())); }},
              as_ms(train.timeout_s));
    return exit_ok;
}

int flash(const options_t& options, const train_options_t& train) {
    const firmware_file_t firmware = load_firmware(train.file);
    if (train.dry_run) {
        if (options.json) {
            return exit_ok;
        }
        std::printf("%s: valid Intel HEX\n%s", train.file.c_str(), describe(firmware).c_str());
        return exit_ok;
    }
    connection_t connection(options.verbosity >= 1);
    run_train(connection, options,
              {"firmware", firmware.blocks, firmware.extent_end,
               [&] {
                   return SetFirmware(reinterpret_cast<const char*>(firmware.text.data()),
                                      static_cast<uint32_t>(firmware.text.size()));
               }},
              as_ms(train.timeout_s));
    return exit_ok;
}

}  // namespace

void add_trains(CLI::App& app, options_t& options, action_t& action) {
    auto train = std::make_shared<train_options_t>();

    CLI::App* image = app.add_subcommand("image", "Send a raw image file (SetImageFull) with progress");
    image->add_option("FILE", train->file, "The image, sent byte for byte")->required();
    add_train_options(*image, options, *train);
    image->callback(
        [&options, &action, train] { action = [&options, train] { return send_image(options, *train); }; });

    CLI::App* flash_command =
        app.add_subcommand("flash", "Send an Intel HEX firmware file (SetFirmware) with progress");
    flash_command->add_option("FILE", train->file, "The firmware as Intel HEX text")->required();
    flash_command->add_flag("--dry-run", train->dry_run, "Check the file as hex-info does and send nothing");
    add_train_options(*flash_command, options, *train);
    flash_command->callback(
        [&options, &action, train] { action = [&options, train] { return flash(options, *train); }; });
}

}  // namespace velmo::tool
