// SPDX-License-Identifier: MIT
// Test control of the stand-in (control.h), and the ports its transfers
// wait on.
#include <algorithm>
#include <utility>

#include "sim/libusb01/state.h"

namespace sim {
namespace detail {

uint64_t port_t::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

void port_t::notify() {
    {
        std::lock_guard lock(mutex_);
        ++generation_;
    }
    // Runs after the inner block has released mutex_, so a woken waiter does not at once block on
    // it. The count has already moved by then, and that is what the waiter's predicate checks.
    changed_.notify_all();
}

// The caller passes the generation it read before it tried the model. With seen 4 and a notify()
// since, generation_ is 5 and this returns without sleeping. It does not tell a change from the
// deadline, so the caller has to try again and check the time itself.
void port_t::wait(uint64_t seen, std::optional<time_point_t> until) {
    std::unique_lock lock(mutex_);
    const auto changed = [&] { return generation_ != seen; };
    if (until) {
        changed_.wait_until(lock, *until, changed);
    } else {
        changed_.wait(lock, changed);
    }
}

namespace {

device_entry_t attach(device_config_t config) {
    auto port = std::make_shared<port_t>();
    // The listener holds its own reference to the port, so the port outlives the entry if the
    // model does. It must be set before config is moved from below, which leaves config.model
    // null.
    config.model->set_listener([port] { port->notify(); });
    return {std::move(config), std::move(port)};
}

std::vector<std::vector<device_entry_t>> attach_all(std::vector<bus_config_t> busses) {
    std::vector<std::vector<device_entry_t>> entries;
    for (bus_config_t& bus : busses) {
        auto& devices = entries.emplace_back();
        for (device_config_t& device : bus) {
            devices.push_back(attach(std::move(device)));
        }
    }
    return entries;
}

// The 1 in parentheses is a count: one bus of one default device, with a new model at each call.
std::vector<bus_config_t> default_busses() { return {bus_config_t(1)}; }

}  // namespace

// Never destroyed: engine threads of a connection left open at exit may
// still be inside a transfer.
state_t& state() {
    // Initialised once, by whichever thread comes first, while others wait. The initialiser must
    // not reach state() itself, directly or through record().
    static state_t* const instance = [] {
        auto* fresh = new state_t;
        fresh->configured = attach_all(default_busses());
        return fresh;
    }();
    return *instance;
}

void record_locked(state_t& s, call_t call) {
    s.record.push_back(std::move(call));
    s.recorded.notify_all();
}

void record(call_t call) {
    state_t& s = state();
    std::lock_guard lock(s.mutex);
    record_locked(s, std::move(call));
}

}  // namespace detail

void configure(std::vector<bus_config_t> busses) {
    auto entries = detail::attach_all(std::move(busses));
    detail::state_t& s = detail::state();
    std::lock_guard lock(s.mutex);
    // Only configured is replaced. The lists of the last search stay as they are, so pointers the
    // host holds into them remain valid until it searches again.
    s.configured = std::move(entries);
    s.record.clear();
}

void reset() {
    configure(detail::default_busses());
    // configure() leaves these two settings alone, so they are put back here.
    set_in_read_floor(0);
    set_time_out_aborts_endpoint(libusb_time_out_aborts_endpoint);
}

device_model_t& model(size_t bus, size_t device) {
    detail::state_t& s = detail::state();
    std::lock_guard lock(s.mutex);
    // The lock covers only the lookup, not later use of the reference; at() throws
    // std::out_of_range for a position not configured.
    return *s.configured.at(bus).at(device).config.model;
}

void set_in_read_floor(int timeout_ms) { detail::state().in_read_floor_ms.store(timeout_ms); }

void set_time_out_aborts_endpoint(bool aborts) { detail::state().time_out_aborts_endpoint.store(aborts); }

std::vector<call_t> calls() {
    detail::state_t& s = detail::state();
    std::lock_guard lock(s.mutex);
    return s.record;
}

std::vector<call_t> calls(std::initializer_list<std::string_view> functions) {
    std::vector<call_t> chosen;
    // calls() returns a copy, so moving entries out of it leaves the record itself whole.
    for (call_t& call : calls()) {
        if (std::find(functions.begin(), functions.end(), call.function) != functions.end()) {
            chosen.push_back(std::move(call));
        }
    }
    return chosen;
}

bool wait_for_call(std::string_view function, std::chrono::milliseconds within) {
    detail::state_t& s = detail::state();
    std::unique_lock lock(s.mutex);
    // Sleeping releases s.mutex, so other threads can add calls. The whole record is searched, so
    // a call made before this wait satisfies it at once; clear the record first to wait for a new
    // one.
    return s.recorded.wait_for(lock, within, [&] {
        return std::any_of(s.record.begin(), s.record.end(),
                           [&](const call_t& call) { return call.function == function; });
    });
}

bool wait_for_waiting_transfers(size_t count, std::chrono::milliseconds within) {
    detail::state_t& s = detail::state();
    std::unique_lock lock(s.mutex);
    return s.waiting_changed.wait_for(lock, within, [&] { return s.waiting >= count; });
}

bool wait_for_waiting_read(int timeout_ms, std::chrono::milliseconds within) {
    detail::state_t& s = detail::state();
    std::unique_lock lock(s.mutex);
    return s.waiting_changed.wait_for(lock, within, [&] { return s.waiting_reads.contains(timeout_ms); });
}

void clear_calls() {
    detail::state_t& s = detail::state();
    std::lock_guard lock(s.mutex);
    s.record.clear();
}

}  // namespace sim
