// SPDX-License-Identifier: MIT
// The raw-transfer race soak: host threads sit in GetData and SetData while
// the main thread ends the connection and opens it again and again, the
// simulated device answering, failing, stalling, falling silent or going
// away meanwhile. Every raw call must return a byte count or a code the
// device's behaviour explains, and every call, DestroyDevice included, must
// return within its bound; a watchdog fails the run when one outlives its
// bound by far. Crashes, use after free, leaks and data races are the
// sanitizers' to find.
//
// velmo_soak_raw runs it against the libusb 0.1 stand-in, velmo_soak_raw_usbfs
// on the real stack (under umockdev-wrapper); both take --seconds S (10),
// --seed N (fresh; it fixes the device's behaviour, not the interleaving),
// --readers N (3) and --writers N (1), and print their figures and PASS or
// FAIL (exit code 0 or 1).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "sim/model/device_model.h"

namespace raw_race {

struct settings_t {
    std::chrono::milliseconds run{10000};
    uint64_t seed = 0;
    int readers = 3;
    int writers = 1;
};

// The settings argv asks for; none (with the usage printed) when it asks
// for something else.
std::optional<settings_t> parse_settings(int argc, char** argv);

// How the library reaches the model.
class attachment_t {
public:
    virtual ~attachment_t() = default;
    virtual const char* name() const = 0;
    virtual sim::device_model_t& model() = 0;
    // The longest GetData the device serves; the engine's longer reads see
    // a silent device, so that what the device sends goes to GetData.
    virtual int32_t longest_host_read() const = 0;
    // Whether DestroyDevice ends running raw transfers at once rather than
    // waiting for their time-out.
    virtual bool ends_transfers_early() const = 0;
    // Whether the device may be unplugged: replug() then puts a fresh one
    // in its place, with no connection open.
    virtual bool unplugs() const = 0;
    virtual void replug() = 0;
    // Forgets what the attachment and the model record of the traffic.
    virtual void forget_traffic() = 0;
    // Prints what the attachment itself saw go wrong and returns how many
    // failures that is.
    virtual uint64_t print_findings() const { return 0; }
};

// Runs the soak and prints its figures: 0 when every check held, 1 when one
// failed.
int run(const settings_t& settings, attachment_t& attachment);

}  // namespace raw_race
