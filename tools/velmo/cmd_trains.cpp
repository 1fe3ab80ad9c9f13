// SPDX-License-Identifier: MIT
// velmo image FILE and velmo flash FILE.hex: the two block trains.
#include <chrono>
#include <cstdio>

#include "bytes.h"
#include "commands.h"
#include "connection.h"
#include "exit_codes.h"
#include "firmware_file.h"
#include "report.h"
#include "rig.h"
#include "train.h"
#include "velmo_usb.h"

namespace velmo::tool {
namespace {

// Each of the two commands checks its file, then gives run_train a block count, a byte size and a
// closure that starts the transfer. The file is read before connection_t is built, so a bad one
// fails with no connection opened. Under --all the work passes to run_on_all instead: for an image
// before the file is read, for firmware after it has loaded.
constexpr uint32_t block_size = 1024;
constexpr uint32_t most_image_blocks = 16383;  // what the request queue holds

}  // namespace

int run_image(const options_t& options, const train_options_t& train) {
    if (options.all) {
        return run_on_all(options, "image");
    }
    declare_train_report();
    report_set("file", train.file);
    // The cap is 16383 * 1024 = 16776192 bytes, which also keeps the size within the uint32_t
    // casts below.
    const bytes_t image =
        read_file(train.file, uint64_t{most_image_blocks} * block_size,
                  "the request queue holds " + std::to_string(most_image_blocks) + " blocks of 1024");
    if (image.empty()) {
        throw failure_t{exit_bad_input, train.file + ": the file is empty: nothing to send"};
    }
    // Rounds up, so 1025 bytes make 2 blocks; the empty file is already refused, so there is at
    // least one.
    const auto blocks = static_cast<uint32_t>((image.size() + block_size - 1) / block_size);
    connection_t connection(options.verbosity >= 1);
    run_train(connection, options,
              {"image", blocks, image.size(),
               [&] { return SetImageFull(image.data(), static_cast<uint32_t>(image.size())); }},
              as_ms(train.timeout_s));
    return exit_ok;
}

int run_flash(const options_t& options, const train_options_t& train) {
    // The file is judged once, here, before any device's process starts.
    const bool on_all = options.all && !train.dry_run;
    // A dry run is done here even with --all, so it declares the report like a single flash.
    if (!on_all) {
        declare_train_report();
    }
    const firmware_file_t firmware = load_firmware(train.file, train.as_loaded);
    if (on_all) {
        return run_on_all(options, "flash");
    }
    // Returns before the connection is built, so a dry run needs no device.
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

}  // namespace velmo::tool
