// SPDX-License-Identifier: MIT
#include "workload.h"

#include <chrono>
#include <thread>

#include "train.h"
#include "velmo_usb.h"
#include "wire.h"

namespace soak {
namespace {

using namespace std::chrono_literals;

// Plays one host thread that keeps pushing random work into the library until told to stop. Each
// round waits for room in the ledger, then makes a command, an image or a firmware in about 75, 18
// and 7 of 100 cases. The expected tokens are computed first, and push registers them before
// calling the library, so the ledger knows a frame before the device can see it. The context is
// shared between hosts, while the generator and the id counter belong to one.
constexpr uint64_t purpose_host = 3;
constexpr size_t max_payload = 1192;
constexpr size_t max_image = 12 * 1024;
constexpr size_t max_firmware = 16 * 1024;

class host_t {
public:
    host_t(const host_context_t& context, int index)
        : context_(context),
          rng_(stream(context.seed, purpose_host, static_cast<uint64_t>(index))),
          id_base_(static_cast<uint64_t>(index + 1) << 40) {}

    void run() {
        while (!context_.stop.load()) {
            // The deadline brings the loop back to the stop flag even when no push completes.
            if (!context_.ledger.wait_live_below(context_.max_live,
                                                 std::chrono::steady_clock::now() + 100ms)) {
                continue;
            }
            const unsigned pick = draw(rng_, 0U, 99U);
            if (pick < 75) {
                command();
            } else if (pick < 93) {
                image();
            } else {
                firmware();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(draw(rng_, 0, 15)));
        }
    }

private:
    uint64_t next_id() { return id_base_ | ++sequence_; }

    // Accounts the push and makes it, inside the gate.
    template <class Call>
    void push(std::span<const sim::token_t> tokens, push_kind_t kind, Call call) {
        // Held until end_push has recorded the result, so the gate covers the whole push.
        const passage_t passage(context_.gate);
        const uint32_t ticket = context_.ledger.begin_push(tokens, kind);
        context_.ledger.end_push(ticket, call());
    }

    void command() {
        auto command = static_cast<uint16_t>(draw(rng_, 0, 0xFFFF));
        if ((command & 0xFFF0U) == 0x00C0 || (command & 0xFFF0U) == 0x00D0) {
            // 0x00C1 becomes 0x01C1, which keeps a command's frame from looking like a block of a
            // train.
            command ^= 0x0100;  // clear of the block codes
        }
        // At least 8 bytes, since the id overwrites the first 8 and makes each payload distinct.
        sim::bytes_t payload = junk(rng_, chance(rng_, 0.05) ? max_payload : draw<size_t>(rng_, 8, 72));
        const uint64_t id = next_id();
        for (size_t i = 0; i < 8; ++i) {
            payload[i] = static_cast<uint8_t>(id >> (8 * i));
        }
        const sim::token_t token = sim::token_of(sim::make_frame(command, payload));
        push({&token, 1}, push_kind_t::command,
             [&] { return SendCommand(command, payload.data(), static_cast<uint32_t>(payload.size())); });
    }

    void image() {
        sim::bytes_t bytes = junk(rng_, train_size(rng_, max_image));
        tag_blocks(bytes, next_id());
        // A single-block image carries the last code, 0x00D3, whereas a single-block firmware
        // carries the first, 0x00C1.
        const auto tokens = block_tokens(bytes, 0x00D1, 0x00D2, 0x00D3, 0x00D3);
        push(tokens, push_kind_t::image,
             [&] { return SetImageFull(bytes.data(), static_cast<uint32_t>(bytes.size())); });
    }

    void firmware() {
        const firmware_t firmware = make_firmware(rng_, next_id(), max_firmware);
        // The tokens come from the staged bytes although the call passes the text, because the
        // device receives the converted image.
        const auto tokens = block_tokens(firmware.staged, 0x00C1, 0x00C2, 0x00C3, 0x00C1);
        // Taken before push enters the gate, so a host waiting its turn does not hold a passage
        // meanwhile.
        const std::lock_guard turn(context_.firmware_turn);
        push(tokens, push_kind_t::firmware,
             [&] { return SetFirmware(firmware.text.data(), static_cast<uint32_t>(firmware.text.size())); });
    }

    const host_context_t& context_;
    std::mt19937_64 rng_;
    const uint64_t id_base_;
    uint64_t sequence_ = 0;
};

}  // namespace

void run_host(const host_context_t& context, int index) { host_t(context, index).run(); }

}  // namespace soak
