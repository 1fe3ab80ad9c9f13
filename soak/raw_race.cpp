// SPDX-License-Identifier: MIT
#include "raw_race.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "gate.h"
#include "velmo_usb.h"

namespace raw_race {
namespace {

using steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A raw transfer's own time-out, and the slack any call is given beyond
// what it has to wait for. SetData waits out one time-out at most: its fill
// is skipped after a first transfer that timed out.
constexpr milliseconds transfer_timeout{5000};
constexpr milliseconds slack{1000};
// Comes to 6000 ms, so with the grace added the watchdog lets a raw call run for 26000 ms before
// it ends the run.
constexpr milliseconds raw_bound = transfer_timeout + slack;
// CreateDevice drains the device for up to about 1 s.
constexpr milliseconds create_bound = milliseconds{1000} + slack;
// How far past its bound a call may run before the watchdog ends the run.
constexpr milliseconds watchdog_grace{20000};
// The modes that make calls wait out their time-out come this seldom where
// DestroyDevice has to wait for them, or the run would be mostly waiting.
constexpr milliseconds costly_spacing{4000};

// What the device does during one connection.
enum class device_mode_t {
    answered,
    failing_reads,
    failing_writes,
    stalled,
    stalled_through,
    silent,
    unplugged
};
// In the order of device_mode_t, as report() pairs names and cycle counts by index. The weights in
// draw_mode() follow the same order, so a new mode needs its place in all three.
constexpr const char* mode_names[] = {
    "answered", "failing reads", "failing writes", "stalled briefly", "stalled across DestroyDevice",
    "silent",   "unplugged"};
constexpr size_t mode_count = std::size(mode_names);

// Both ends are included: draw(rng, 0, 20) may give 0 or 20.
int draw(std::mt19937_64& rng, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
}

// The same seed and index give the same value, so each thread draws its own repeatable sequence.
// Only the low 32 bits of index count. With 3 readers and 1 writer the workers take 0 to 3, the
// main thread 5 and the feeder 6.
uint64_t stream(uint64_t seed, uint64_t index) {
    std::seed_seq seq{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32),
                      static_cast<uint32_t>(index)};
    std::mt19937_64 rng(seq);
    return rng();
}

void fill_counting(uint8_t* bytes, size_t size, uint8_t first) {
    for (size_t i = 0; i < size; ++i) {
        // The cast wraps at 256: with first 254 the bytes run 254, 255, 0, 1. counting() wraps the
        // same way.
        bytes[i] = static_cast<uint8_t>(first + i);
    }
}

// Every chunk the device sends counts up from some byte, and a read takes a
// piece of one chunk: anything else was corrupted on the way.
bool counting(const uint8_t* bytes, size_t size) {
    // Each byte is held against the first one, so a piece of no bytes or one byte passes.
    for (size_t i = 1; i < size; ++i) {
        if (bytes[i] != static_cast<uint8_t>(bytes[0] + i)) {
            return false;
        }
    }
    return true;
}

// The codes the device's behaviour explains: no connection, a transfer's
// time-out, an injected failure, an unplugged device.
bool explained(int32_t code) {
    return code == ERR_NO_DEVICE || code == VELMO_LIBUSB_TIMED_OUT || code == sim::err_io ||
           code == sim::err_no_device;
}

// One thread's current call, for the watchdog.
struct watched_t {
    // Written last when a call begins, so a watchdog that sees it set reads a limit and a name at
    // least as new.
    std::atomic<int64_t> since_ms{0};  // 0 between calls
    std::atomic<int64_t> limit_ms{0};
    std::atomic<const char*> call{""};
};

int64_t now_ms() {
    return std::chrono::duration_cast<milliseconds>(steady::now().time_since_epoch()).count();
}

// Marks a slot of watched_ as busy for as long as the object lives. A slot holds one call at a
// time: a second one nested on it would clear the mark of the first when it ended.
class timed_call_t {
public:
    timed_call_t(watched_t& watched, const char* call, milliseconds bound)
        : watched_(watched), start_(steady::now()) {
        watched_.call = call;
        watched_.limit_ms = (bound + watchdog_grace).count();
        watched_.since_ms = now_ms();
    }
    // Frees the slot however the scope is left, so the watchdog does not count the time between
    // calls.
    ~timed_call_t() { watched_.since_ms = 0; }
    timed_call_t(const timed_call_t&) = delete;
    timed_call_t& operator=(const timed_call_t&) = delete;
    milliseconds elapsed() const { return std::chrono::duration_cast<milliseconds>(steady::now() - start_); }

private:
    watched_t& watched_;
    const steady::time_point start_;
};

// What one kind of call returned.
struct tally_t {
    uint64_t calls = 0;
    uint64_t byte_counts = 0;
    // Negative results only, each with how often it came back.
    std::map<int32_t, uint64_t> codes;
    uint64_t unexplained = 0;   // codes the device's behaviour does not explain
    uint64_t bad_counts = 0;    // more bytes than asked for
    uint64_t broken_bytes = 0;  // GetData bytes that are no piece of a chunk sent
    uint64_t over_bound = 0;
    milliseconds longest{0};

    // A result of 0 or more is a byte count and must not exceed length; a negative one must be
    // explained(). CreateDevice passes length 0, so a positive result from it would be a bad
    // count. A call that takes exactly its bound is still within it.
    void add(int32_t result, int32_t length, milliseconds took, milliseconds bound) {
        ++calls;
        if (result >= 0) {
            ++byte_counts;
            bad_counts += result > length ? 1 : 0;
        } else {
            ++codes[result];
            unexplained += explained(result) ? 0 : 1;
        }
        longest = std::max(longest, took);
        over_bound += took > bound ? 1 : 0;
    }
    // Counts add up, while longest is the larger of the two.
    void merge(const tally_t& other) {
        calls += other.calls;
        byte_counts += other.byte_counts;
        for (const auto& [code, count] : other.codes) {
            codes[code] += count;
        }
        unexplained += other.unexplained;
        bad_counts += other.bad_counts;
        broken_bytes += other.broken_bytes;
        over_bound += other.over_bound;
        longest = std::max(longest, other.longest);
    }
    // Counts findings, not calls: one call that returned an unexplained code and also ran over its
    // bound adds 2.
    uint64_t failures() const { return unexplained + bad_counts + broken_bytes + over_bound; }
    void print(const char* call, milliseconds bound) const {
        std::printf("%s: %" PRIu64 " calls: %" PRIu64 " byte counts", call, calls, byte_counts);
        for (const auto& [code, count] : codes) {
            const char* name = velmo_result_name(code);
            // A code without a name gives null, which must not reach %s.
            std::printf(", %" PRIu64 " %s (%d)", count, name != nullptr ? name : "unknown",
                        static_cast<int>(code));
        }
        std::printf("; longest %lld ms (bound %lld ms)\n", static_cast<long long>(longest.count()),
                    static_cast<long long>(bound.count()));
        std::printf("  unexplained codes %" PRIu64 ", counts beyond the length %" PRIu64
                    ", broken bytes %" PRIu64 ", over the bound %" PRIu64 "\n",
                    unexplained, bad_counts, broken_bytes, over_bound);
    }
};

class race_t {
public:
    // Every worker gets a slot in watched_ and in tallies_, and the main thread one more in
    // watched_. The sizes stay fixed from here on, as running threads use elements of both
    // vectors. DestroyDevice gets 1000 ms where it ends transfers early, otherwise 6000 ms, since
    // it may have to wait out a transfer that has just begun.
    race_t(const settings_t& settings, attachment_t& attachment)
        : settings_(settings),
          attachment_(attachment),
          destroy_bound_(attachment.ends_transfers_early() ? slack : transfer_timeout + slack),
          watched_(static_cast<size_t>(settings.readers + settings.writers + 1)),
          tallies_(static_cast<size_t>(settings.readers + settings.writers)) {}

    // Workers start before the first connection is opened, so their first calls may find no
    // device. The threads are joined in an order that keeps the watchdog running until the others
    // have ended.
    int run() {
        std::printf("raw race on %s: seed %" PRIu64 ", readers %d, writers %d, %lld s\n", attachment_.name(),
                    settings_.seed, settings_.readers, settings_.writers,
                    static_cast<long long>(settings_.run.count() / 1000));
        std::fflush(stdout);
        std::vector<std::thread> workers;
        for (int i = 0; i < settings_.readers + settings_.writers; ++i) {
            workers.emplace_back([this, i] { i < settings_.readers ? read_loop(i) : write_loop(i); });
        }
        std::thread feeder([this] { feed_loop(); });
        std::thread watchdog([this] { watch_loop(); });
        std::mt19937_64 rng(stream(settings_.seed, watched_.size()));
        const steady::time_point end = steady::now() + settings_.run;
        // The time is checked between cycles only, so the last cycle runs to its end even when the
        // time is up.
        while (steady::now() < end) {
            cycle(rng);
        }
        // No connection is open between cycles: every call still running
        // returns at once.
        stop_ = true;
        for (std::thread& worker : workers) {
            worker.join();
        }
        feeder.join();
        // Only now, after the workers and the feeder have ended: a raw call that hangs while
        // join() waits for it must still be caught.
        watched_done_ = true;
        watchdog.join();
        // With every thread joined, report() reads the tallies without a lock.
        return report();
    }

private:
    watched_t& main_watched() { return watched_.back(); }

    // One raw call of worker index, through the gate, timed and tallied.
    template <class Transfer>
    int32_t raw_call(int index, const char* name, int32_t length, Transfer transfer) {
        int32_t result = 0;
        milliseconds took{0};
        {
            // Taken before the timer starts, so waiting at a closed gate does not count towards
            // the call's bound. It is released after the timer has ended.
            const soak::passage_t passage(gate_);
            const timed_call_t call(watched_[static_cast<size_t>(index)], name, raw_bound);
            result = transfer();
            took = call.elapsed();
        }
        // Each worker writes to its own element only, which is why no lock is needed.
        tallies_[static_cast<size_t>(index)].add(result, length, took, raw_bound);
        return result;
    }

    void read_loop(int index) {
        std::mt19937_64 rng(stream(settings_.seed, static_cast<uint64_t>(index)));
        // Large enough for the longest length drawn below, so one buffer serves all the reads.
        std::vector<uint8_t> buffer(static_cast<size_t>(attachment_.longest_host_read()));
        while (!stop_) {
            const int32_t length = draw(rng, 1, attachment_.longest_host_read());
            const int32_t result =
                raw_call(index, "GetData", length, [&] { return GetData(buffer.data(), length); });
            // A count above length is already tallied as bad, and checking that many bytes could
            // run past the buffer.
            if (result > 0 && result <= length && !counting(buffer.data(), static_cast<size_t>(result))) {
                ++tallies_[static_cast<size_t>(index)].broken_bytes;
            }
            // Without a connection GetData returns at once, and the loop would spin without this
            // pause.
            if (result <= 0) {
                std::this_thread::sleep_for(milliseconds(1));
            }
        }
    }

    void write_loop(int index) {
        std::mt19937_64 rng(stream(settings_.seed, static_cast<uint64_t>(index)));
        uint8_t bytes[100];
        while (!stop_) {
            // From 0 to 100, so empty writes are part of the race too.
            const int32_t length = draw(rng, 0, static_cast<int>(sizeof bytes));
            // Fills the whole array whatever the length, starting from a new byte for each write.
            fill_counting(bytes, sizeof bytes, static_cast<uint8_t>(draw(rng, 0, 255)));
            raw_call(index, "SetData", length, [&] { return SetData(bytes, length); });
            std::this_thread::sleep_for(milliseconds(1));
        }
    }

    // Keeps a few chunks queued for the readers, some of them delayed,
    // unless the device is silent.
    void feed_loop() {
        std::mt19937_64 rng(stream(settings_.seed, watched_.size() + 1));
        // With 3 readers the feeder tops the queue up to 7 chunks, adding one at most each time
        // round.
        const auto enough = static_cast<size_t>(2 * settings_.readers + 1);
        std::vector<uint8_t> chunk;
        while (!stop_) {
            if (feeding_) {
                const std::lock_guard hold(model_mutex_);
                // Fetched anew under the lock each time, since replug() may have replaced the
                // model since the last round.
                sim::device_model_t& model = attachment_.model();
                if (model.in_queued() < enough) {
                    // Chunk and read lengths are drawn independently, so a read may ask for less
                    // or more than one chunk holds.
                    chunk.resize(static_cast<size_t>(draw(rng, 1, attachment_.longest_host_read())));
                    fill_counting(chunk.data(), chunk.size(), static_cast<uint8_t>(draw(rng, 0, 255)));
                    model.inject_in(chunk, milliseconds(draw(rng, 0, 20)));
                }
            }
            // Sleeps outside the lock, so that begin() and settle() need not wait for it.
            std::this_thread::sleep_for(milliseconds(draw(rng, 1, 3)));
        }
    }

    void watch_loop() {
        while (!watched_done_) {
            const int64_t now = now_ms();
            for (const watched_t& watched : watched_) {
                // Loaded once, so that the test for 0 and the subtraction use the same value even
                // if the call ends in between.
                const int64_t since = watched.since_ms;
                if (since != 0 && now - since > watched.limit_ms) {
                    std::printf("watchdog: %s has run for %lld ms\nFAIL\n", watched.call.load(),
                                static_cast<long long>(now - since));
                    std::fflush(stdout);
                    // Leaves without joining threads or running destructors, as the stuck call
                    // would block them. The output is flushed first because _Exit need not do it.
                    std::_Exit(1);
                }
            }
            std::this_thread::sleep_for(milliseconds(100));
        }
    }

    // Costly modes are open to every draw where DestroyDevice ends transfers early, and otherwise
    // only once costly_spacing has passed since the last one ended.
    device_mode_t draw_mode(std::mt19937_64& rng) const {
        const bool costly =
            attachment_.ends_transfers_early() || steady::now() - last_costly_ >= costly_spacing;
        // A weight of 0 rules a mode out. With everything allowed the weights add up to 21 and
        // "answered" has 12 of them; without the costly modes and unplugging it has 12 of 18.
        const double weights[mode_count] = {
            12, 2, 2, 2, costly ? 1.0 : 0.0, costly ? 1.0 : 0.0, attachment_.unplugs() ? 1.0 : 0.0};
        return static_cast<device_mode_t>(
            std::discrete_distribution<int>(std::begin(weights), std::end(weights))(rng));
    }

    // One connection from CreateDevice to DestroyDevice. The mode's fault begins after the device
    // has opened, and settle() follows only after DestroyDevice, because replug() needs the
    // connection closed.
    void cycle(std::mt19937_64& rng) {
        const device_mode_t mode = draw_mode(rng);
        attachment_.forget_traffic();
        if (!create()) {
            std::this_thread::sleep_for(milliseconds(10));
            return;
        }
        // Only connections that opened count here; create() counts the failed ones.
        ++cycles_[static_cast<size_t>(mode)];
        sim::device_model_t& model = attachment_.model();
        begin(mode, rng, model);
        // Split in two so that a change can fall midway: 15 ms becomes 7 ms before it and 8 ms
        // after.
        const milliseconds hold(draw(rng, 0, 20));
        std::this_thread::sleep_for(hold / 2);
        if (mode == device_mode_t::stalled) {
            // Only the brief stall ends here. The other lasts through destroy() and is lifted by
            // settle().
            model.stall_out(false);
        } else if (mode == device_mode_t::unplugged) {
            model.unplug();
        }
        std::this_thread::sleep_for(hold - hold / 2);
        destroy();
        settle(mode);
    }

    // Sets the device going as the connection's mode says.
    void begin(device_mode_t mode, std::mt19937_64& rng, sim::device_model_t& model) {
        switch (mode) {
            case device_mode_t::failing_reads:
                model.fail_in(sim::err_io, draw(rng, 1, 3), draw(rng, 0, 3));
                break;
            case device_mode_t::failing_writes:
                model.fail_out(sim::err_io, draw(rng, 1, 3), draw(rng, 0, 3));
                break;
            case device_mode_t::stalled:
            case device_mode_t::stalled_through:
                model.stall_out(true);
                break;
            case device_mode_t::silent: {
                feeding_ = false;
                const std::lock_guard hold(model_mutex_);
                model.drop_in();
                break;
            }
            // Nothing to set up: "answered" needs no fault, and cycle() unplugs the device midway.
            default:
                break;
        }
    }

    bool create() {
        int32_t result = 0;
        {
            // Closed before the timer starts, so waiting for raw calls to leave does not count
            // towards create_bound.
            gate_.close();
            const timed_call_t call(main_watched(), "CreateDevice", create_bound);
            result = CreateDevice(nullptr, nullptr);
            create_.add(result, 0, call.elapsed(), create_bound);
            // Opened after a failure as well, or the workers would stay held until the next try
            // and could not end with the run.
            gate_.open();
        }
        if (result != 0) {
            ++create_failures_;
        }
        return result == 0;
    }

    // The gate stays open, so raw calls may be running, or start, while DestroyDevice works.
    void destroy() {
        const timed_call_t call(main_watched(), "DestroyDevice", destroy_bound_);
        DestroyDevice();
        // DestroyDevice's result is not looked at: the zeros only fill the arguments, and just the
        // count and the times are used.
        destroy_.add(0, 0, call.elapsed(), destroy_bound_);
    }

    // Leaves the device as the next connection should find it.
    void settle(device_mode_t mode) {
        if (mode == device_mode_t::unplugged) {
            // The feeder may be using the model that replug() replaces.
            const std::lock_guard hold(model_mutex_);
            attachment_.replug();
        } else {
            sim::device_model_t& model = attachment_.model();
            // Clears every fault whatever the mode was, so no mode needs its own undoing. An
            // unplugged device needs none of this, as a fresh one takes its place.
            model.fail_in(0, 0);
            model.fail_out(0, 0);
            model.stall_out(false);
        }
        if (mode == device_mode_t::silent || mode == device_mode_t::stalled_through) {
            // Taken after DestroyDevice has returned, so the spacing runs from the end of the
            // costly connection.
            last_costly_ = steady::now();
        }
        feeding_ = true;
    }

    int report() const {
        std::printf("cycles:");
        uint64_t total = 0;
        for (size_t i = 0; i < mode_count; ++i) {
            std::printf("%s %" PRIu64 " %s", i == 0 ? "" : ",", cycles_[i], mode_names[i]);
            total += cycles_[i];
        }
        std::printf("; %" PRIu64 " in all, %" PRIu64 " CreateDevice failures\n", total, create_failures_);
        tally_t reads;
        tally_t writes;
        for (size_t i = 0; i < tallies_.size(); ++i) {
            (static_cast<int>(i) < settings_.readers ? reads : writes).merge(tallies_[i]);
        }
        reads.print("GetData", raw_bound);
        writes.print("SetData", raw_bound);
        create_.print("CreateDevice", create_bound);
        std::printf("DestroyDevice: %" PRIu64
                    " calls, longest %lld ms (bound %lld ms), over the bound %" PRIu64 "\n",
                    destroy_.calls, static_cast<long long>(destroy_.longest.count()),
                    static_cast<long long>(destroy_bound_.count()), destroy_.over_bound);
        // Any failed CreateDevice fails the run, even with a code that explained() accepts; an
        // unexplained one counts twice.
        const uint64_t failures = reads.failures() + writes.failures() + create_.failures() +
                                  create_failures_ + destroy_.over_bound + attachment_.print_findings();
        // A run that never opened a connection has tested nothing and fails, as with --seconds 0.
        const bool pass = failures == 0 && total > 0;
        std::printf("%s\n", pass ? "PASS" : "FAIL");
        return pass ? 0 : 1;
    }

    // Refers to the caller's object, as attachment_ does, so both must outlive the race.
    const settings_t& settings_;
    attachment_t& attachment_;
    const milliseconds destroy_bound_;
    soak::gate_t gate_;  // CreateDevice overlaps no raw call
    // Held while the feeder uses the model and while replug replaces it.
    std::mutex model_mutex_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> feeding_{true};
    // Separate from stop_, as the watchdog must outlast the workers and the feeder.
    std::atomic<bool> watched_done_{false};
    std::vector<watched_t> watched_;  // readers, writers, then the main thread
    std::vector<tally_t> tallies_;    // each worker's own
    // The main thread's alone.
    uint64_t cycles_[mode_count] = {};
    uint64_t create_failures_ = 0;
    tally_t create_;
    tally_t destroy_;
    steady::time_point last_costly_{};
};

}  // namespace

// The temporary lives until run() has returned, by which time its threads have been joined.
int run(const settings_t& settings, attachment_t& attachment) { return race_t(settings, attachment).run(); }

}  // namespace raw_race
