// The simulation as velmo-sim carries it: the stand-in for libusb 0.1 is
// linked ahead of the library, and this file gives the device model the
// behaviour of a device that stores what it acknowledges, with the faults
// that --simulate-faults asks for.
#include <charconv>
#include <memory>
#include <mutex>
#include <string_view>

#include "exit_codes.h"
#include "sim/libusb01/control.h"
#include "sim/model/device_model.h"
#include "simulation.h"

namespace velmo::tool {
namespace {

constexpr int err_permission = -1;  // EPERM: usbfs refuses a node opened read-only
constexpr int err_busy = -16;       // EBUSY

struct fault_plan_t {
    int delay_ms = 0;
    int silence = 0;  // every Nth frame; 0: never
    int reject = 0;
    int corrupt = 0;
    int junk = 0;
    int refuse = 0;          // the Kth request, always; 0: none
    int unplug = -1;         // after K answers; -1: never
    int write_timeouts = 0;  // the first N writes
    bool absent = false;
    bool denied = false;
    bool busy = false;
};

int parse_count(std::string_view item, std::string_view value, int least) {
    int number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (value.empty() || error != std::errc{} || end != value.data() + value.size() || number < least) {
        throw failure_t{exit_usage, "--simulate-faults: '" + std::string(item) +
                                        "' needs a whole number of at least " + std::to_string(least)};
    }
    return number;
}

void parse_item(fault_plan_t& plan, std::string_view item) {
    const size_t equals = item.find('=');
    const std::string_view name = item.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view{} : item.substr(equals + 1);
    const struct {
        std::string_view name;
        int* field;
        int least;
    } counts[] = {{"delay", &plan.delay_ms, 0}, {"silence", &plan.silence, 1},
                  {"reject", &plan.reject, 1},  {"corrupt", &plan.corrupt, 1},
                  {"junk", &plan.junk, 1},      {"refuse", &plan.refuse, 1},
                  {"unplug", &plan.unplug, 0},  {"write-timeout", &plan.write_timeouts, 1}};
    for (const auto& count : counts) {
        if (name == count.name && equals != std::string_view::npos) {
            *count.field = parse_count(item, value, count.least);
            return;
        }
    }
    const struct {
        std::string_view name;
        bool* field;
    } flags[] = {{"absent", &plan.absent}, {"denied", &plan.denied}, {"busy", &plan.busy}};
    for (const auto& flag : flags) {
        if (item == flag.name) {
            *flag.field = true;
            return;
        }
    }
    throw failure_t{exit_usage, "--simulate-faults: unknown fault '" + std::string(item) + "'"};
}

fault_plan_t parse_faults(std::string_view text) {
    fault_plan_t plan;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        if (!item.empty()) {
            parse_item(plan, item);
        }
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    }
    return plan;
}

bool every(int n, uint64_t count) { return n > 0 && count % static_cast<uint64_t>(n) == 0; }

// What the device does with each frame. Runs inside the model, under its
// lock; its own mutex guards what the main thread reads back.
class device_behaviour_t {
public:
    explicit device_behaviour_t(const fault_plan_t& plan) : plan_(plan) {}

    std::vector<sim::bytes_t> answer(const sim::received_frame_t& request) {
        const std::lock_guard lock(mutex_);
        ++arrivals_;
        const uint16_t command = request.command;
        if (!request.checksum_ok || plan_.refuse == static_cast<int>(completed_ + 1) ||
            every(plan_.reject, arrivals_)) {
            return {sim::make_response(command, 0x00)};
        }
        if (every(plan_.silence, arrivals_)) {
            return {};
        }
        sim::bytes_t response = sim::make_response(
            command, 0x01, is_block(command) ? std::span<const uint8_t>{} : request.payload());
        if (every(plan_.corrupt, arrivals_)) {
            response.back() ^= 0xFF;
            return {std::move(response)};
        }
        store(command, request.payload());
        ++completed_;
        if (every(plan_.junk, arrivals_)) {
            return {sim::bytes_t{0x00, 0x1B, 0x55, 0xFD, 0x1B}, std::move(response)};
        }
        return {std::move(response)};
    }

    rebuilt_t rebuilt() const {
        const std::lock_guard lock(mutex_);
        return rebuilt_;
    }

private:
    static bool is_block(uint16_t command) {
        return (command >= 0xC1 && command <= 0xC3) || (command >= 0xD1 && command <= 0xD3);
    }

    // A device keeps a block once it has acknowledged it; the first block of
    // a train starts the train anew.
    void store(uint16_t command, std::span<const uint8_t> payload) {
        sim::bytes_t* train = command >= 0xD1 && command <= 0xD3   ? &rebuilt_.image
                              : command >= 0xC1 && command <= 0xC3 ? &rebuilt_.firmware
                                                                   : nullptr;
        if (train == nullptr) {
            return;
        }
        // A lone image block is coded last, a lone firmware block first.
        if (command == 0xD1 || command == 0xC1 || (command == 0xD3 && !image_open_)) {
            train->clear();
        }
        train->insert(train->end(), payload.begin(), payload.end());
        if (train == &rebuilt_.image) {
            image_open_ = command != 0xD3;
        }
    }

    const fault_plan_t plan_;
    mutable std::mutex mutex_;
    // All below guarded by mutex_.
    uint64_t arrivals_ = 0;    // frames that arrived, copies sent again included
    uint64_t completed_ = 0;   // requests acknowledged
    bool image_open_ = false;  // an image train has begun and not ended
    rebuilt_t rebuilt_;
};

std::shared_ptr<device_behaviour_t>& behaviour() {
    static std::shared_ptr<device_behaviour_t> instance;
    return instance;
}

}  // namespace

void enter_simulation(char**, const std::string& faults) {
    const fault_plan_t plan = parse_faults(faults);
    sim::device_config_t device;
    if (plan.denied) {
        device.set_configuration_result = err_permission;
        device.claim_result = err_permission;
    }
    if (plan.busy) {
        device.claim_result = err_busy;
    }
    sim::device_config_t stranger;
    stranger.vendor = 0x1d6b;
    stranger.product = 0x0002;
    sim::configure({plan.absent ? sim::bus_config_t{stranger} : sim::bus_config_t{stranger, device}});

    behaviour() = std::make_shared<device_behaviour_t>(plan);
    sim::device_model_t& model = sim::model(0, plan.absent ? 0 : 1);
    model.set_default_policy(
        sim::policy_t::reply([device_behaviour = behaviour()](const sim::received_frame_t& request) {
            return device_behaviour->answer(request);
        }).after(std::chrono::milliseconds(plan.delay_ms)));
    if (plan.write_timeouts > 0) {
        model.fail_out(sim::err_timed_out, plan.write_timeouts);
    }
    if (plan.unplug >= 0) {
        model.fail_in(sim::err_no_device, sim::forever, plan.unplug);
    }
}

rebuilt_t simulated_rebuilt() {
    const std::shared_ptr<device_behaviour_t>& device = behaviour();
    return device == nullptr ? rebuilt_t{} : device->rebuilt();
}

}  // namespace velmo::tool
