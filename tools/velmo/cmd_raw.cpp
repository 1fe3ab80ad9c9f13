// SPDX-License-Identifier: MIT
// velmo raw write BYTE... / velmo raw read N: SetData and GetData, beside
// the protocol engine.
#include <cstdio>
#include <cstdlib>

#include "bytes.h"
#include "commands.h"
#include "connection.h"
#include "exit_codes.h"
#include "interrupt.h"
#include "simulation.h"
#include "usb/device.h"
#include "velmo_usb.h"

namespace velmo::tool {
namespace {

// Zero and positive results count as bytes moved and pass, so callers may use the result as a size
// afterwards. Of the negative ones, libusb_timed_out alone gets exit_timed_out; the others exit
// with exit_io.
void check_transfer(int32_t result, const char* what) {
    if (result < 0) {
        throw failure_t{result == libusb_timed_out ? exit_timed_out : exit_io,
                        std::string(what) + " failed: " + result_text(result)};
    }
}

}  // namespace

int run_raw_write(const raw_options_t& raw) {
    const bytes_t bytes = parse_hex_bytes(raw.bytes);
    connection_t connection;
    const int32_t result = SetData(bytes.data(), static_cast<int32_t>(bytes.size()));
    check_transfer(result, "SetData");
    std::printf("wrote %d bytes", result);
    // SetData fills up to a multiple of 32 with a transfer of its own.
    if (const size_t fill = (32 - bytes.size() % 32) % 32; fill != 0) {
        std::printf(", then %zu zero bytes up to a multiple of 32, as a second transfer", fill);
    }
    std::printf("\n");
    return exit_ok;
}

int run_raw_read(const options_t& options, const raw_options_t& raw) {
    bytes_t buffer(raw.count);
    connection_t connection;
    if (!options.quiet) {
        std::fprintf(stderr, "velmo: waiting up to 5 s for the device to send on endpoint 0x%02x%s\n",
                     device_endpoint_in,
                     in_simulation() ? " (the simulated device sends nothing unasked)" : "");
    }
    // The read cannot be cut short, and the connection cannot end while it
    // waits: a signal ends the process, whose end closes the device.
    on_interrupt([] {
        std::fprintf(stderr, "velmo: %s while waiting for the device to send; nothing was read\n",
                     interrupt_text().c_str());
        std::_Exit(interrupt_exit_code());
    });
    const int32_t result = GetData(buffer.data(), static_cast<int32_t>(raw.count));
    check_transfer(result, "GetData");
    buffer.resize(static_cast<size_t>(result));
    std::printf("read %d bytes\n", result);
    std::fputs(hex_dump(buffer).c_str(), stdout);
    return exit_ok;
}

}  // namespace velmo::tool
