// SPDX-License-Identifier: MIT
// velmo demo: the library against the simulated device, end to end: a
// command and its answer, an image and the sample firmware with progress,
// and a report of what the device rebuilt from their blocks.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "bus.h"
#include "bytes.h"
#include "commands.h"
#include "connection.h"
#include "exit_codes.h"
#include "firmware_file.h"
#include "interrupt.h"
#include "program.h"
#include "simulation.h"
#include "train.h"
#include "velmo_usb.h"

namespace velmo::tool {
namespace {

// Takes one connection to the simulated device through a greeting command, an image and a firmware
// file, then compares what was sent with what the simulation holds. run_demo loads the firmware
// first, so a failure there ends the command before a connection exists. The greeting is the only
// exchange that reads events itself; both trains leave that to run_train, which is given a closure
// that starts the transfer. The comparison comes last because it needs both trains finished, and a
// mismatch or timeout leaves as a failure_t that carries the exit code.
constexpr uint16_t demo_command = 0x0042;
// 49252 bytes, on purpose no multiple of 1024: 48 full blocks and a 49th that holds only 100
// bytes, so the short last block is exercised too.
constexpr uint32_t image_size = 48 * 1024 + 100;
constexpr std::chrono::milliseconds answer_timeout{5000};

// The sample where program.h says it lies.
std::string sample_firmware() {
    const std::string path = sample_firmware_path();
    if (!std::filesystem::exists(path)) {
        throw failure_t{exit_no_input, std::string("the sample firmware is missing (looked for ") + path +
                                           "); name a HEX file: velmo demo FILE.hex"};
    }
    return path;
}

// Fills the image from a linear congruential generator with a fixed seed, so each run sends the
// same bytes. The state is unsigned, so its overflow wraps modulo 2^32 as the generator needs.
bytes_t demo_image() {
    bytes_t image(image_size);
    uint32_t state = 0x12345678;
    for (uint8_t& byte : image) {
        state = state * 1664525U + 1013904223U;
        // Takes the top byte because the low bits of such a generator repeat after short periods.
        byte = static_cast<uint8_t>(state >> 24);
    }
    return image;
}

void send_greeting(connection_t& connection) {
    const bytes_t payload = {'v', 'e', 'l', 'm', 'o'};
    std::printf("== send command 0x%04x with %zu bytes: the simulated device echoes them\n", demo_command,
                payload.size());
    connection_t::check(SendCommand(demo_command, payload.data(), static_cast<uint32_t>(payload.size())),
                        "SendCommand");
    // Set once, before the loop: events that are neither an answer nor an interrupt go round again
    // without extending the wait.
    const auto deadline = steady_t::now() + answer_timeout;
    for (;;) {
        const std::optional<event_t> event = connection.next(deadline);
        if (!event) {
            throw failure_t{exit_timed_out, "no answer to the demo command"};
        }
        if (event->kind == event_t::kind_t::interrupted) {
            throw failure_t{interrupt_exit_code(), interrupt_text() + " while waiting for the answer"};
        }
        if (event->kind == event_t::kind_t::response) {
            std::printf("answer: command 0x%04x status 0x%02x\n%s", event->command, event->status(),
                        hex_dump(event->data()).c_str());
            return;
        }
    }
}

// Prints the verdict either way and leaves failing to the caller. Vector equality covers length as
// well as content, so a short rebuild counts as different.
bool report(const char* what, const bytes_t& sent, const bytes_t& rebuilt) {
    const bool same = sent == rebuilt;
    std::printf("%s: sent %zu bytes, the device rebuilt %zu: %s\n", what, sent.size(), rebuilt.size(),
                same ? "identical" : "DIFFERENT");
    return same;
}

}  // namespace

int run_demo(const options_t& options, const std::string& file) {
    const firmware_file_t firmware = load_firmware(file.empty() ? sample_firmware() : file);
    const bytes_t image = demo_image();
    connection_t connection(options.verbosity >= 1);
    std::printf("== simulated device %s opened\n", device_id_text().c_str());
    send_greeting(connection);

    std::printf("== image: %zu bytes\n", image.size());
    // On a pipe stdout is fully buffered; without the flush the heading would not be out before
    // the train starts.
    std::fflush(stdout);
    // The block count rounds up: (49252 + 1023) / 1024 = 49. The closure holds image by reference,
    // which is sound because image lives until run_demo returns.
    run_train(connection, options,
              {"image", static_cast<uint32_t>((image.size() + 1023) / 1024), image.size(),
               [&] { return SetImageFull(image.data(), static_cast<uint32_t>(image.size())); }},
              answer_timeout);

    std::printf("== firmware: %s\n%s", firmware.path.c_str(), describe(firmware).c_str());
    std::fflush(stdout);
    run_train(connection, options,
              {"firmware", firmware.blocks, firmware.extent_end,
               [&] {
                   return SetFirmware(reinterpret_cast<const char*>(firmware.text.data()),
                                      static_cast<uint32_t>(firmware.text.size()));
               }},
              answer_timeout);

    std::printf("== report\n");
    const rebuilt_t rebuilt = simulated_rebuilt();
    // The train is handed the file's text, but the device's result is compared with the decoded
    // bytes, from 0 up to extent_end. extent_end must not exceed image.size().
    const bytes_t sent_firmware(firmware.image.begin(), firmware.image.begin() + firmware.extent_end);
    // Both comparisons run before either result is tested, so a bad image does not hide the
    // firmware's line.
    const bool image_ok = report("image", image, rebuilt.image);
    const bool firmware_ok = report("firmware", sent_firmware, rebuilt.firmware);
    if (!image_ok || !firmware_ok) {
        throw failure_t{exit_io, "the simulated device did not rebuild what was sent"};
    }
    std::printf("the simulated device rebuilt both exactly\n");
    return exit_ok;
}

}  // namespace velmo::tool
