// SPDX-License-Identifier: MIT
// velmo hex-info FILE.hex: the file as SetFirmware would take it.
#include <cstdio>

#include "commands.h"
#include "firmware_file.h"

namespace velmo::tool {

int run_hex_info(const options_t& options, const std::string& file, bool as_loaded) {
    const firmware_file_t firmware = load_firmware(file, as_loaded);
    if (!options.json) {
        std::printf("%s: valid Intel HEX\n%s", file.c_str(), describe(firmware).c_str());
    }
    return 0;
}

}  // namespace velmo::tool
