// SPDX-License-Identifier: MIT
// --simulate-replay, in velmo-sim: the simulated device becomes the device
// of a capture.
#include <stdexcept>

#include "capture.h"
#include "exit_codes.h"
#include "sim/libusb01/control.h"
#include "sim/libusb01/simulation.h"
#include "sim/model/replay.h"

namespace velmo::tool {

void enter_replay(const std::string& path) {
    const capture_contents_t capture = read_capture(path);
    if (!capture.cut.empty()) {
        throw failure_t{exit_bad_input, path + ": " + capture.cut + ": a device cannot be replayed from it"};
    }
    std::vector<sim::recorded_transfer_t> recorded;
    for (captured_transfer_t& transfer : device_transfers(capture.records)) {
        recorded.push_back(
            {transfer.in, std::chrono::microseconds(transfer.time_us), std::move(transfer.bytes)});
    }
    if (recorded.empty()) {
        throw failure_t{exit_bad_input, path + ": no bulk transfer of the device 0483:f125 in it"};
    }
    // What the replayed device acknowledges is kept as the simulated device
    // keeps it, for whoever asks what it rebuilt (velmo demo).
    const std::shared_ptr<sim::storing_device_t> storing = sim::simulated_device();
    sim::accepted_fn_t keep;
    if (storing != nullptr) {
        keep = [storing](const sim::received_frame_t& request) { storing->acknowledged(request); };
    }
    try {
        // The device comes second on the simulated bus, behind a stranger.
        sim::model(0, 1).set_default_policy(sim::replay_policy(recorded, keep));
    } catch (const std::out_of_range&) {
        // --simulate-faults absent: no device to answer at all.
    }
}

}  // namespace velmo::tool
