// SPDX-License-Identifier: MIT
#include "soak.h"

#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "checks.h"
#include "device.h"
#include "disturber.h"
#include "gate.h"
#include "ledger.h"
#include "velmo_usb.h"
#include "wire.h"
#include "workload.h"

namespace soak {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

constexpr uint64_t purpose_cycle = 4;
constexpr int err_io = -5;
constexpr int err_pipe = -32;

// How a transfer says that the device went away: ENODEV, the host
// controllers' ESHUTDOWN, EPROTO and EILSEQ, and the ENXIO of a libusb 0.1
// over libusb-1.0.
bool says_gone(int32_t code) {
    return code == -19 || code == -108 || code == -71 || code == -84 || code == -6;
}

// What the callbacks saw beyond the ledger's account.
struct callback_figures_t {
    uint64_t responses = 0;
    uint64_t errors = 0;
    uint64_t after_destroy = 0;  // callbacks while no connection was open
    uint64_t unexpected_errors = 0;
    std::map<int32_t, uint64_t> codes;
};

class run_t {
public:
    run_t(const settings_t& settings, attachment_t& attachment)
        : settings_(settings),
          attachment_(attachment),
          device_(settings.seed, settings.faults, counts_),
          host_{ledger_, gate_, firmware_turn_, settings.seed, settings.max_live, stop_} {}

    int run();

private:
    static void VELMO_CALL on_response(uint16_t command, uint8_t ok, const uint8_t* frame, uint32_t size);
    static void VELMO_CALL on_error(int32_t direction, int32_t code);

    int32_t try_open();
    bool open();
    void close();
    void device_gone();
    void reopen(bool polling);
    void reconnect(bool cycle);
    void cycle_connections();
    void reconnect_when_gone();
    bool unexpected(int32_t code) const;
    void drain();
    int report() const;
    void describe_request(const char* label, token_t token) const;
    void witness(const char* what, token_t token, std::optional<token_t> before,
                 std::optional<token_t> carried);

    static inline std::atomic<run_t*> current_{nullptr};

    const settings_t& settings_;
    attachment_t& attachment_;
    fault_counts_t counts_;
    ledger_t ledger_;
    soak_device_t device_;
    gate_t gate_;
    std::mutex firmware_turn_;
    std::atomic<bool> stop_{false};
    host_context_t host_;
    // Set before CreateDevice, cleared once DestroyDevice has returned.
    std::atomic<bool> connected_{false};
    std::atomic<int> in_callback_{0};
    std::atomic<uint64_t> cycles_{0};
    std::atomic<uint64_t> failed_opens_{0};
    std::atomic<uint64_t> reconnections_{0};  // after the device went away
    std::atomic<uint64_t> dropped_gone_{0};   // what those connections held when they ended
    std::atomic<uint64_t> open_retries_{0};   // CreateDevice failed while it was away
    std::optional<disturber_t> disturber_;
    // One reconnection at a time: the cycler's or the one after an unplug.
    std::mutex connection_turn_;
    std::mutex gone_mutex_;
    std::condition_variable gone_wake_;  // with gone_mutex_
    bool gone_ = false;                  // guarded by gone_mutex_: an error said the device went away
    mutable std::mutex callbacks_mutex_;
    callback_figures_t callbacks_;  // guarded by callbacks_mutex_
    std::chrono::milliseconds drained_in_{0};
    int witnessed_ = 0;  // guarded by the ledger's lock, under which witness runs
    // Close to the device's own start, whose clock its records use.
    const steady::time_point began_ = steady::now();
};

void VELMO_CALL run_t::on_response(uint16_t, uint8_t, const uint8_t* frame, uint32_t size) {
    run_t& run = *current_.load();
    ++run.in_callback_;
    {
        std::lock_guard lock(run.callbacks_mutex_);
        ++run.callbacks_.responses;
        run.callbacks_.after_destroy += run.connected_.load() ? 0 : 1;
    }
    run.ledger_.on_response(sim::echoed_token({frame, size}));
    --run.in_callback_;
}

void VELMO_CALL run_t::on_error(int32_t, int32_t code) {
    run_t& run = *current_.load();
    ++run.in_callback_;
    if (code == ERR_RESPONSE_REJECTED) {
        run.ledger_.on_rejected();
    }
    if (says_gone(code) && run.settings_.faults.has(fault_t::unplug)) {
        run.device_gone();
    }
    {
        std::lock_guard lock(run.callbacks_mutex_);
        ++run.callbacks_.errors;
        ++run.callbacks_.codes[code];
        run.callbacks_.after_destroy += run.connected_.load() ? 0 : 1;
        run.callbacks_.unexpected_errors += run.unexpected(code) ? 1 : 0;
    }
    --run.in_callback_;
}

// A library may pass a gone device's code on or map it, to ENODEV, or to
// EIO as any other failed transfer.
bool run_t::unexpected(int32_t code) const {
    const fault_set_t& faults = settings_.faults;
    const bool failing = faults.has(fault_t::fail_in) || faults.has(fault_t::fail_out);
    const bool unplugging = faults.has(fault_t::unplug);
    return code != ERR_RESPONSE_REJECTED && !((code == err_io || code == err_pipe) && failing) &&
           !((says_gone(code) || code == err_io) && unplugging);
}

int32_t run_t::try_open() {
    connected_.store(true);
    const int32_t result = CreateDevice(&run_t::on_response, &run_t::on_error);
    if (result != 0) {
        connected_.store(false);
    }
    return result;
}

bool run_t::open() {
    const int32_t result = try_open();
    if (result != 0) {
        std::printf("soak: CreateDevice returned %" PRId32 "\n", result);
        ++failed_opens_;
    }
    return result == 0;
}

// DestroyDevice returns once no callback can come any more.
void run_t::close() {
    DestroyDevice();
    connected_.store(false);
    if (in_callback_.load() != 0) {
        std::lock_guard lock(callbacks_mutex_);
        ++callbacks_.after_destroy;
    }
    ledger_.on_connection_ended();
}

// From the library's thread, which must not end the connection itself.
void run_t::device_gone() {
    {
        std::lock_guard lock(gone_mutex_);
        gone_ = true;
    }
    gone_wake_.notify_all();
}

// CreateDevice until it opens, as a host does whose device went away (and
// then, polling, waits a little before each try): while the device is away
// it may fail, or open a connection that ends at once. Every failure while
// the device is present counts, and a few of them end the trying.
void run_t::reopen(bool polling) {
    constexpr int give_up_after = 20;
    int failures = 0;
    for (;;) {
        if (polling) {
            std::this_thread::sleep_for(100ms);
        }
        const bool present = !disturber_ || disturber_->present();
        const int32_t result = try_open();
        if (result == 0) {
            return;
        }
        if (!present || (disturber_ && !disturber_->present())) {
            ++open_retries_;
            polling = true;
            continue;
        }
        std::printf("soak: CreateDevice returned %" PRId32 "\n", result);
        ++failed_opens_;
        if (++failures == give_up_after) {
            return;
        }
        polling = true;
    }
}

// Ends the connection and opens a new one, with the host threads held at
// the door: a cycle, or a host's answer to its device going away.
void run_t::reconnect(bool cycle) {
    const std::lock_guard turn(connection_turn_);
    gate_.close();
    const uint64_t dropped = ledger_.figures().dropped_ended;
    close();
    if (!cycle) {
        dropped_gone_ += ledger_.figures().dropped_ended - dropped;
    }
    {
        std::lock_guard lock(gone_mutex_);
        gone_ = false;
    }
    if (cycle) {
        counts_.count(fault_t::cycle);
        if (settings_.faults.has(fault_t::stale)) {
            counts_.count(fault_t::stale);
        } else {
            attachment_.model().drop_in();
        }
    }
    attachment_.forget_traffic();
    ++(cycle ? cycles_ : reconnections_);
    reopen(!cycle);
    gate_.open();
}

void run_t::cycle_connections() {
    std::mt19937_64 rng = stream(settings_.seed, purpose_cycle);
    const auto until = [this](steady::time_point when) {
        while (!stop_.load() && steady::now() < when) {
            std::this_thread::sleep_for(10ms);
        }
        return !stop_.load();
    };
    while (until(steady::now() + std::chrono::milliseconds(draw(rng, 1500, 4000)))) {
        reconnect(true);
        if (!connected_.load()) {
            return;
        }
    }
}

void run_t::reconnect_when_gone() {
    for (;;) {
        {
            std::unique_lock lock(gone_mutex_);
            if (!gone_wake_.wait_for(lock, 100ms, [this] { return gone_; })) {
                if (stop_.load()) {
                    return;
                }
                continue;
            }
        }
        reconnect(false);
    }
}

void run_t::drain() {
    const auto began = steady::now();
    const auto deadline = began + settings_.drain;
    while (!ledger_.wait_live_below(1, std::min(deadline, steady::now() + 500ms)) &&
           steady::now() < deadline) {
        attachment_.forget_traffic();
    }
    drained_in_ = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - began);
}

// What the device did with every copy of the request: when it arrived, how
// it was answered.
void run_t::describe_request(const char* label, token_t token) const {
    std::printf("  %s %016" PRIx64 ":", label, token);
    if (const std::optional<device_record_t> record = device_.record(token)) {
        for (const copy_seen_t& copy : record->history) {
            std::printf(" [%lld ms %s]", static_cast<long long>(copy.at.count()),
                        copy.answer ? std::string(name_of(*copy.answer)).c_str() : "prompt");
        }
    } else {
        std::printf(" never reached the device");
    }
    std::printf("\n");
}

// At most a few, each with what the device did with the request and with
// the one completed before it.
void run_t::witness(const char* what, token_t token, std::optional<token_t> before,
                    std::optional<token_t> carried) {
    if (++witnessed_ > 12) {
        return;
    }
    std::printf("soak: %s (at %lld ms)\n", what,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - began_).count()));
    describe_request("request", token);
    if (carried && *carried != token) {
        describe_request("whose answer it carried", *carried);
    }
    if (before) {
        describe_request("completed before it", *before);
    }
}

int run_t::run() {
    current_.store(this);
    ledger_.set_witness([this](const char* what, token_t token, std::optional<token_t> before,
                               std::optional<token_t> carried) { witness(what, token, before, carried); });
    ledger_.set_departed([this](token_t token) { return device_.received(token); });
    attachment_.model().set_default_policy(device_.policy());
    if (!open()) {
        return 2;
    }
    disturber_.emplace(attachment_.model(), settings_.seed, settings_.faults, counts_,
                       attachment_.gone_codes());
    std::vector<std::thread> threads;
    for (int i = 0; i < settings_.threads; ++i) {
        threads.emplace_back(run_host, std::cref(host_), i);
    }
    if (settings_.faults.has(fault_t::cycle)) {
        threads.emplace_back(&run_t::cycle_connections, this);
    }
    if (settings_.faults.has(fault_t::unplug)) {
        threads.emplace_back(&run_t::reconnect_when_gone, this);
    }
    const auto end = steady::now() + settings_.traffic;
    while (steady::now() < end) {
        std::this_thread::sleep_for(std::min<steady::duration>(500ms, end - steady::now()));
        attachment_.forget_traffic();
    }
    stop_.store(true);
    for (std::thread& thread : threads) {
        thread.join();
    }
    disturber_->stop();
    // The device is back for good; a host that heard it go opens anew.
    bool gone = false;
    {
        std::lock_guard lock(gone_mutex_);
        gone = gone_;
    }
    if (gone) {
        reconnect(false);
    }
    device_.calm();
    if (failed_opens_.load() == 0) {
        drain();
    }
    // What the drain left was never answered; only then does the end of
    // the connection drop anything.
    ledger_.finish();
    close();
    return report();
}

void print_trains(const char* kind, const train_figures_t& trains) {
    std::printf("  %-9s %" PRIu64 " pushed: %" PRIu64 " whole, %" PRIu64 " cut by a -104, %" PRIu64
                " cut by DestroyDevice, %" PRIu64 " broken unreported\n",
                kind, trains.pushed, trains.whole, trains.reported, trains.ended, trains.lost);
}

int run_t::report() const {
    const ledger_figures_t f = ledger_.figures();
    const device_figures_t d = device_.figures();
    const device_checks_t checks = check_device(ledger_, device_);
    callback_figures_t callbacks;
    {
        std::lock_guard lock(callbacks_mutex_);
        callbacks = callbacks_;
    }
    std::printf("requests: %" PRIu64 " queued (%" PRIu64 " commands, %" PRIu64 " blocks), %" PRIu64
                " completed, %" PRIu64 " dropped with a -104, %" PRIu64 " dropped by DestroyDevice, %" PRIu64
                " refused\n",
                f.commands + f.blocks, f.commands, f.blocks, f.completed, f.dropped_rejected, f.dropped_ended,
                f.refused);
    std::printf("trains:\n");
    print_trains("images", f.images);
    print_trains("firmware", f.firmware);
    std::printf("device: %" PRIu64 " frames of %" PRIu64 " requests (%" PRIu64
                " copies beyond the first), %" PRIu64 " IN transfers, %" PRIu64 " bytes\n",
                d.frames, d.requests, d.frames - d.requests, d.answers, d.answer_bytes);
    std::printf("connection: %" PRIu64 " DestroyDevice/CreateDevice cycles, %" PRIu64
                " ended by the host after its device went away (dropping %" PRIu64 " requests; %" PRIu64
                " CreateDevice failed while it was away), drained in %lld ms\n",
                cycles_.load(), reconnections_.load(), dropped_gone_.load(), open_retries_.load(),
                static_cast<long long>(drained_in_.count()));
    const uint64_t attachment_failures = attachment_.print_findings();
    std::printf("faults injected:");
    for (size_t i = 0; i < fault_count; ++i) {
        const auto fault = static_cast<fault_t>(i);
        if (settings_.faults.has(fault)) {
            std::printf(" %s %" PRIu64, std::string(name_of(fault)).c_str(), counts_.of(fault));
        }
    }
    std::printf("\ncallbacks: %" PRIu64 " responses, %" PRIu64 " errors:", callbacks.responses,
                callbacks.errors);
    for (const auto& [code, count] : callbacks.codes) {
        std::printf(" %" PRId32 " x%" PRIu64, code, count);
    }
    std::printf("\nwrong completions: %" PRIu64 " (carrying the answer of a request settled before %" PRIu64
                ", of one queued behind %" PRIu64 ", of none %" PRIu64 "; while nothing was queued %" PRIu64
                ")\n",
                f.misattributions(), f.misattributed_settled, f.misattributed_later, f.misattributed_unknown,
                f.misattributed_empty);
    std::printf("completions of a request that never left: %" PRIu64 "\n", f.never_left);
    std::printf("losses: %" PRIu64 " (%" PRIu64 " reported done that the device never accepted, %" PRIu64
                " never answered)\n",
                checks.unaccepted + f.lost_unanswered, checks.unaccepted, f.lost_unanswered);
    for (const token_t token : checks.unaccepted_first) {
        describe_request("reported done, never accepted", token);
    }
    std::printf("device checks: %" PRIu64 " requests overlapping in flight, %" PRIu64 " of %" PRIu64
                " whole trains out of order\n",
                checks.overlapping, checks.trains_broken, checks.trains_checked);
    std::printf("callbacks after DestroyDevice: %" PRIu64 ", unexpected error codes: %" PRIu64
                ", failed CreateDevice: %" PRIu64 "\n",
                callbacks.after_destroy, callbacks.unexpected_errors, failed_opens_.load());
    if (f.equal_frames != 0) {
        std::printf("soak: its workload queued %" PRIu64 " frames twice: the findings above may be its own\n",
                    f.equal_frames);
    }
    const uint64_t failures = f.lost_unanswered + f.misattributions() + f.never_left + checks.failures() +
                              callbacks.after_destroy + callbacks.unexpected_errors + failed_opens_.load() +
                              f.equal_frames + attachment_failures;
    std::printf("soak: %s\n", failures == 0 ? "PASS" : "FAIL");
    return failures == 0 ? 0 : 1;
}

// A run that outlives its traffic and drain by a minute hangs somewhere:
// it ends there, failed, instead of waiting or spinning for ever.
class watchdog_t {
public:
    explicit watchdog_t(std::chrono::milliseconds limit) : thread_([this, limit] { watch(limit); }) {}
    ~watchdog_t() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    watchdog_t(const watchdog_t&) = delete;
    watchdog_t& operator=(const watchdog_t&) = delete;

private:
    void watch(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, limit, [this] { return done_; })) {
            return;
        }
        std::printf("soak: still running after %lld s: hung\nsoak: FAIL\n",
                    static_cast<long long>(limit.count() / 1000));
        std::fflush(stdout);
        std::_Exit(1);
    }

    std::mutex mutex_;
    std::condition_variable wake_;  // with mutex_
    bool done_ = false;             // guarded by mutex_
    std::thread thread_;
};

}  // namespace

int run_soak(const settings_t& settings, attachment_t& attachment) {
    std::printf("soak: seed 0x%016" PRIx64
                ", %lld s of traffic, %d host threads, attachment %s\n"
                "soak: faults %s\n",
                settings.seed, static_cast<long long>(settings.traffic.count() / 1000), settings.threads,
                attachment.name(), settings.faults.names().c_str());
    std::fflush(stdout);
    const watchdog_t watchdog(settings.traffic + settings.drain + 60s);
    run_t run(settings, attachment);
    return run.run();
}

}  // namespace soak
