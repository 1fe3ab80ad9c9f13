// velmo raw write BYTE... / velmo raw read N: SetData and GetData, beside
// the protocol engine.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <vector>

#include "bytes.h"
#include "connection.h"
#include "exit_codes.h"
#include "options.h"
#include "simulation.h"
#include "usb/device.h"
#include "velmo_usb.h"

namespace velmo::tool {
namespace {

struct raw_options_t {
    std::vector<std::string> bytes;
    unsigned count = 0;
};

std::string hex_byte_text(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

void check_transfer(int32_t result, const char* what) {
    if (result < 0) {
        throw failure_t{result == libusb_timed_out ? exit_timed_out : exit_io,
                        std::string(what) + " failed: " + result_text(result)};
    }
}

int raw_write(const raw_options_t& raw) {
    const bytes_t bytes = parse_hex_bytes(raw.bytes);
    connection_t connection;
    const int32_t result = SetData(bytes.data(), static_cast<int32_t>(bytes.size()));
    check_transfer(result, "SetData");
    std::printf("wrote %d bytes\n", result);
    return exit_ok;
}

int raw_read(const options_t& options, const raw_options_t& raw) {
    bytes_t buffer(raw.count);
    connection_t connection;
    if (!options.quiet) {
        std::fprintf(stderr, "velmo: waiting up to 5 s for the device to send on endpoint 0x%02x%s\n",
                     device_endpoint_in,
                     in_simulation() ? " (the simulated device sends nothing unasked)" : "");
    }
    const int32_t result = GetData(buffer.data(), static_cast<int32_t>(raw.count));
    check_transfer(result, "GetData");
    buffer.resize(static_cast<size_t>(result));
    std::printf("read %d bytes\n", result);
    std::fputs(hex_dump(buffer).c_str(), stdout);
    return exit_ok;
}

}  // namespace

void add_raw(CLI::App& app, options_t& options, action_t& action) {
    auto raw = std::make_shared<raw_options_t>();
    CLI::App* command =
        app.add_subcommand("raw", "Raw bulk transfers beside the protocol (SetData, GetData)");
    command->require_subcommand(1);

    CLI::App* write = command->add_subcommand(
        "write", "Write bytes to endpoint " + hex_byte_text(device_endpoint_out) + " (SetData)");
    write->add_option("BYTE", raw->bytes, "Bytes in hex")->required();
    write->callback([&action, raw] { action = [raw] { return raw_write(*raw); }; });

    CLI::App* read = command->add_subcommand("read", "Read up to N bytes from endpoint " +
                                                         hex_byte_text(device_endpoint_in) +
                                                         " (GetData), waiting up to 5 s");
    add_count(*read, "N", raw->count, 1, 1U << 20, "Most bytes to read")->required();
    read->callback(
        [&options, &action, raw] { action = [&options, raw] { return raw_read(options, *raw); }; });
}

}  // namespace velmo::tool
