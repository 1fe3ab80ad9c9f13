// velmo hex-info FILE.hex: the file as SetFirmware would take it.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

#include "firmware_file.h"
#include "options.h"

namespace velmo::tool {

void add_hex_info(CLI::App& app, options_t& options, action_t& action) {
    auto file = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand(
        "hex-info",
        "Check an Intel HEX file with the library's loader: extent, blocks and codes, or its first fault");
    command->add_option("FILE", *file, "The firmware as Intel HEX text")->required();
    add_json_flag(*command, options);
    command->callback([&options, &action, file] {
        action = [&options, file] {
            const firmware_file_t firmware = load_firmware(*file);
            if (!options.json) {
                std::printf("%s: valid Intel HEX\n%s", file->c_str(), describe(firmware).c_str());
            }
            return 0;
        };
    });
}

}  // namespace velmo::tool
