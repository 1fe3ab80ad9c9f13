// SPDX-License-Identifier: MIT
#include "sim/libusb01/simulation.h"

#include <chrono>
#include <cstdio>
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
    // Built at first use, because preload.cpp calls simulate() during static initialisation,
    // before main.
    static current_t instance;
    return instance;
}

// "VELMO-SIM-0002" and "1-2" for the device of index 1.
std::string serial_of(size_t index) {
    char text[32];
    std::snprintf(text, sizeof text, "VELMO-SIM-%04zu", index + 1);
    return text;
}

std::string port_path_of(size_t index) { return "1-" + std::to_string(index + 1); }

device_config_t device_for(const fault_plan_t& plan, size_t index) {
    device_config_t device;
    if (plan.denied) {
        device.set_configuration_result = err_permission;
        device.claim_result = err_permission;
    }
    // Checked after denied, so with both set the claim gives -16 while usb_set_configuration still
    // gives -1.
    if (plan.busy) {
        device.claim_result = err_busy;
    }
    device.serial = serial_of(index);
    device.port_path = port_path_of(index);
    return device;
}

void serve(device_model_t& model, const fault_plan_t& plan,
           const std::shared_ptr<storing_device_t>& storing) {
    // The reply captures storing by value, which keeps the device alive for as long as the model
    // holds the policy. The plan is only read during this call.
    model.set_default_policy(policy_t::reply([storing](const received_frame_t& request) {
                                 return storing->answer(request);
                             }).after(std::chrono::milliseconds(plan.delay_ms)));
    if (plan.write_timeouts > 0) {
        model.fail_out(err_timed_out, plan.write_timeouts);
    }
    // Zero is a real setting here, unlike for write_timeouts; only a negative value leaves the
    // device plugged in.
    if (plan.unplug >= 0) {
        model.fail_in(err_no_device, forever, plan.unplug);
    }
}

}  // namespace

void simulate(const fault_plan_t& plan) { simulate(std::vector<fault_plan_t>{plan}); }

void simulate(const std::vector<fault_plan_t>& plans) {
    device_config_t stranger;
    stranger.vendor = 0x1d6b;
    stranger.product = 0x0002;
    bus_config_t bus{stranger};
    // Bus positions paired with their plans, since absent plans take no position. If the second of
    // three plans is absent, the others sit at positions 1 and 2, behind the stranger, but the
    // last keeps the serial number VELMO-SIM-0003 and port 1-3 of its index.
    std::vector<std::pair<size_t, const fault_plan_t*>> present;
    for (size_t i = 0; i < plans.size(); ++i) {
        if (!plans[i].absent) {
            present.emplace_back(bus.size(), &plans[i]);
            bus.push_back(device_for(plans[i], i));
        }
    }
    // Must come before the loop below, as model() looks devices up in the current configuration.
    configure({bus});
    std::shared_ptr<storing_device_t> first;
    for (const auto& [position, plan] : present) {
        auto storing = std::make_shared<storing_device_t>(*plan);
        serve(sim::model(0, position), *plan, storing);
        if (first == nullptr) {
            first = storing;
        }
    }
    const std::lock_guard lock(current().mutex);
    // The first device present, not necessarily that of the first plan; null when every plan is
    // absent, which also drops the device of an earlier call.
    current().device = first;
}

std::shared_ptr<storing_device_t> simulated_device() {
    const std::lock_guard lock(current().mutex);
    return current().device;
}

rebuilt_t simulated_rebuilt() {
    // This copy keeps the device alive without the lock, even if another simulate() replaces it
    // before rebuilt() returns.
    const std::shared_ptr<storing_device_t> device = simulated_device();
    return device == nullptr ? rebuilt_t{} : device->rebuilt();
}

}  // namespace sim
