// SPDX-License-Identifier: MIT
#include "sim/libusb01/simulation.h"

#include <chrono>
#include <memory>
#include <mutex>

#include "sim/libusb01/control.h"

namespace sim {
namespace {

constexpr int err_permission = -1;  // EPERM: usbfs refuses a node opened read-only
constexpr int err_busy = -16;       // EBUSY

struct current_t {
    std::mutex mutex;
    std::shared_ptr<storing_device_t> device;  // guarded by mutex
};

current_t& current() {
    static current_t instance;
    return instance;
}

}  // namespace

void simulate(const fault_plan_t& plan) {
    device_config_t device;
    if (plan.denied) {
        device.set_configuration_result = err_permission;
        device.claim_result = err_permission;
    }
    if (plan.busy) {
        device.claim_result = err_busy;
    }
    device_config_t stranger;
    stranger.vendor = 0x1d6b;
    stranger.product = 0x0002;
    configure({plan.absent ? bus_config_t{stranger} : bus_config_t{stranger, device}});

    auto storing = std::make_shared<storing_device_t>(plan);
    {
        const std::lock_guard lock(current().mutex);
        current().device = storing;
    }
    device_model_t& model = sim::model(0, plan.absent ? 0 : 1);
    model.set_default_policy(policy_t::reply([storing](const received_frame_t& request) {
                                 return storing->answer(request);
                             }).after(std::chrono::milliseconds(plan.delay_ms)));
    if (plan.write_timeouts > 0) {
        model.fail_out(err_timed_out, plan.write_timeouts);
    }
    if (plan.unplug >= 0) {
        model.fail_in(err_no_device, forever, plan.unplug);
    }
}

std::shared_ptr<storing_device_t> simulated_device() {
    const std::lock_guard lock(current().mutex);
    return current().device;
}

rebuilt_t simulated_rebuilt() {
    const std::shared_ptr<storing_device_t> device = simulated_device();
    return device == nullptr ? rebuilt_t{} : device->rebuilt();
}

}  // namespace sim
