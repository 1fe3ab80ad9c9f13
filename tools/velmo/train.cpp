// SPDX-License-Identifier: MIT
#include "train.h"

#include <cstdio>

#include "connection.h"
#include "exit_codes.h"
#include "interrupt.h"
#include "progress.h"
#include "report.h"
#include "velmo_usb.h"

namespace velmo::tool {
namespace {

constexpr uint32_t block_size = 1024;

// The last block may be short, so the product is capped: of 2500 bytes in 3 blocks, 2 acknowledged
// give 2048 and 3 give 2500, not 3072. Widening before the multiplication keeps it from wrapping
// at 4194304 blocks.
uint64_t bytes_after(const train_t& train, uint32_t acknowledged) {
    const uint64_t full = uint64_t{acknowledged} * block_size;
    return full < train.bytes ? full : train.bytes;
}

// The count of acknowledged blocks is also the zero-based index of the one awaited, so 0
// acknowledged names block 1. Callers need acknowledged below train.blocks.
std::string block_of(const train_t& train, uint32_t acknowledged) {
    return "block " + std::to_string(acknowledged + 1) + " of " + std::to_string(train.blocks);
}

progress_t::style_t progress_style(const options_t& options) {
    if (options.progress_json) {
        return progress_t::style_t::json;
    }
    return progress_t::style_for(stderr, options.quiet);
}

// How the train ended, for the summary and the report.
struct ending_t {
    const char* outcome;  // "acknowledged", "rejected", "failed", "timed_out", "interrupted"
    int32_t code = 0;     // the library's or libusb's, where it said one
};

}  // namespace

void declare_train_report() {
    report_declare({"file", "train", "outcome", "blocks", "acknowledged", "bytes", "bytes_acknowledged",
                    "seconds", "block", "code"});
}

// Queues the whole train first, then counts one block for each response until the count reaches
// train.blocks. Once the loop is entered, each way out of it that throws here calls summary first,
// so the report already holds the outcome and the progress is finished when the failure leaves.
void run_train(connection_t& connection, const options_t& options, const train_t& train,
               std::chrono::milliseconds timeout) {
    progress_t progress(stderr, progress_style(options), train.what, train.blocks, train.bytes);
    const auto start = steady_t::now();
    connection_t::check(train.queue(), train.what);
    uint32_t acknowledged = 0;
    // Captures by reference, so it reports the acknowledged count as it stands at the call. The
    // report fields are set before the --json return; only the line for stdout is skipped, since
    // it would spoil the document.
    const auto summary = [&](const ending_t& ending) {
        const std::chrono::duration<double> elapsed = steady_t::now() - start;
        const uint64_t bytes = bytes_after(train, acknowledged);
        progress.finish(ending.outcome, acknowledged, bytes, elapsed);
        report_set("train", train.what);
        report_set("outcome", ending.outcome);
        report_set("blocks", train.blocks);
        report_set("acknowledged", acknowledged);
        report_set("bytes", train.bytes);
        report_set("bytes_acknowledged", bytes);
        report_set("seconds", elapsed.count());
        // The block the train stopped at, counted from 1.
        report_set("block",
                   acknowledged < train.blocks ? report_value_t(acknowledged + 1) : report_value_t(nullptr));
        report_set("code", ending.code != 0 ? report_value_t(ending.code) : report_value_t(nullptr));
        if (options.json) {
            return;
        }
        std::printf("%s: %u of %u blocks, %llu bytes in %.2f s, %s\n", train.what, acknowledged, train.blocks,
                    static_cast<unsigned long long>(bytes), elapsed.count(),
                    rate_text(bytes, elapsed.count()).c_str());
        std::fflush(stdout);
    };
    while (acknowledged < train.blocks) {
        // The deadline is set afresh on each pass, so timeout bounds the wait for the next event
        // and not the whole train: with 5000 ms, a train may run for minutes if no gap reaches 5
        // s.
        const std::optional<event_t> event = connection.next(steady_t::now() + timeout);
        if (!event) {
            summary({"timed_out"});
            throw failure_t{exit_timed_out, std::string(train.what) + ": timed out: no answer to " +
                                                block_of(train, acknowledged) + " within " +
                                                std::to_string(timeout.count()) + " ms"};
        }
        if (event->kind == event_t::kind_t::interrupted) {
            summary({"interrupted"});
            throw failure_t{interrupt_exit_code(), std::string(train.what) + ": " + interrupt_text() +
                                                       " at " + block_of(train, acknowledged)};
        }
        if (event->kind == event_t::kind_t::response) {
            ++acknowledged;
            progress.update(acknowledged, bytes_after(train, acknowledged), event->when - start);
            continue;
        }
        // An event that is not fatal leaves the count alone, yet the next pass gives the same
        // block a full timeout again.
        if (!event->fatal()) {
            continue;
        }
        const bool rejected = event->code == ERR_RESPONSE_REJECTED;
        summary({rejected ? "rejected" : "failed", event->code});
        throw failure_t{exit_io, std::string(train.what) + ": " + (rejected ? "rejected at " : "failed at ") +
                                     block_of(train, acknowledged) + ": " + result_text(event->code)};
    }
    // A train of 0 blocks skips the loop and ends here too, as acknowledged.
    summary({"acknowledged"});
    if (!options.json) {
        std::printf("%s: every block acknowledged\n", train.what);
    }
}

}  // namespace velmo::tool
