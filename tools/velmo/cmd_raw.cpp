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
#include "velmo_usb.h"

namespace velmo::tool {
namespace {

struct raw_options_t {
    std::vector<std::string> bytes;
    int32_t count = 0;
};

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

int raw_read(const raw_options_t& raw) {
    bytes_t buffer(static_cast<size_t>(raw.count));
    connection_t connection;
    const int32_t result = GetData(buffer.data(), raw.count);
    check_transfer(result, "GetData");
    buffer.resize(static_cast<size_t>(result));
    std::printf("read %d bytes\n", result);
    std::fputs(hex_dump(buffer).c_str(), stdout);
    return exit_ok;
}

}  // namespace

void add_raw(CLI::App& app, const options_t&, action_t& action) {
    auto raw = std::make_shared<raw_options_t>();
    CLI::App* command =
        app.add_subcommand("raw", "Raw bulk transfers beside the protocol (SetData, GetData)");
    command->require_subcommand(1);

    CLI::App* write = command->add_subcommand("write", "Write bytes to endpoint 0x03 (SetData)");
    write->add_option("BYTE", raw->bytes, "Bytes in hex")->required();
    write->callback([&action, raw] { action = [raw] { return raw_write(*raw); }; });

    CLI::App* read =
        command->add_subcommand("read", "Read up to N bytes from endpoint 0x81 (GetData), waiting up to 5 s");
    read->add_option("N", raw->count, "Most bytes to read")->required()->check(CLI::Range(1, 1 << 20));
    read->callback([&action, raw] { action = [raw] { return raw_read(*raw); }; });
}

}  // namespace velmo::tool
