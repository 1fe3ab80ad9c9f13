// SPDX-License-Identifier: MIT
#include "connection.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "bus.h"
#include "exit_codes.h"
#include "interrupt.h"
#include "velmo_usb.h"

namespace velmo::tool {
namespace {

// Filled by the library's receive thread, emptied by the main thread.
struct inbox_t {
    std::mutex mutex;
    std::condition_variable arrived;  // with mutex
    std::deque<event_t> events;       // guarded by mutex

    void put(event_t event) {
        {
            const std::lock_guard lock(mutex);
            events.push_back(std::move(event));
        }
        // Notified after the lock is released, so the woken thread does not run straight into a
        // held mutex.
        arrived.notify_one();
    }
};

// Shared by the whole process because the callbacks carry no context pointer through which to find
// a connection. The local static is built on first use, which the language makes thread-safe.
inbox_t& inbox() {
    static inbox_t instance;
    return instance;
}

void VELMO_CALL on_response(uint16_t command, uint8_t, const uint8_t* frame, uint32_t size) {
    event_t event;
    event.when = steady_t::now();
    event.command = command;
    // Copied, because the event is read later on another thread. The callback's own status
    // argument is ignored; status() works it out from this copy.
    event.frame.assign(frame, frame + size);
    inbox().put(std::move(event));
}

void VELMO_CALL on_error(int32_t direction, int32_t code) {
    event_t event;
    event.kind = event_t::kind_t::error;
    event.when = steady_t::now();
    event.direction = direction;
    event.code = code;
    inbox().put(std::move(event));
}

// CreateDevice said no: find out why from the bus itself.
failure_t explain_open_failure(int32_t result) {
    if (result == ERR_CANNOT_START) {
        return {exit_internal, result_text(result)};
    }
    const std::vector<found_device_t> devices = find_devices();
    const found_device_t* selected = selected_device(devices);
    if (selected == nullptr) {
        return {exit_no_device, no_device_text() + " (`velmo list` shows the bus)"};
    }
    const found_device_t& first = *selected;
    switch (first.access) {
        case access_t::denied:
            return {exit_permission, describe_access(first)};
        case access_t::busy:
            return {exit_no_device, describe_access(first)};
        case access_t::failed:
        case access_t::usable:
            break;
    }
    return {exit_io, "found at bus " + std::to_string(first.bus) + " device " + std::to_string(first.device) +
                         " but opening it failed: " + result_text(result)};
}

}  // namespace

uint8_t event_t::status() const {
    return velmo_answer_status(frame.data(), static_cast<uint32_t>(frame.size()));
}

// The span points into this event's frame: it is valid only while the event lives and its frame is
// unchanged.
std::span<const uint8_t> event_t::data() const {
    const auto size = static_cast<uint32_t>(frame.size());
    return {velmo_answer_data(frame.data(), size), velmo_answer_data_size(frame.data(), size)};
}

std::string result_text(int32_t code) {
    if (const char* name = velmo_result_name(code)) {
        return std::string(name) + " (" + std::to_string(code) + "): " + velmo_result_text(code);
    }
    // Unnamed codes from -4095 to -1 are read as negated errno values: on Linux, -5 would read
    // "Input/output error".
    if (code < 0 && code > -4096) {
        return "error " + std::to_string(code) + ": " + std::strerror(static_cast<int>(-code));
    }
    return "result " + std::to_string(code);
}

connection_t::connection_t(bool verbose) : verbose_(verbose) {
    const int32_t result = CreateDevice(on_response, on_error);
    if (result != 0) {
        throw explain_open_failure(result);
    }
    // Hooked only once the device is open. If the constructor throws above, the destructor does
    // not run, and there is no handler left to remove.
    on_interrupt([] {
        event_t event;
        event.kind = event_t::kind_t::interrupted;
        event.when = steady_t::now();
        inbox().put(std::move(event));
    });
}

connection_t::~connection_t() {
    on_interrupt({});
    DestroyDevice();
}

std::optional<event_t> connection_t::next(steady_t::time_point deadline) {
    inbox_t& box = inbox();
    std::unique_lock lock(box.mutex);
    // The predicate absorbs spurious wake-ups, and an event already queued is returned even when
    // the deadline has passed.
    if (!box.arrived.wait_until(lock, deadline, [&] { return !box.events.empty(); })) {
        return std::nullopt;
    }
    event_t event = std::move(box.events.front());
    box.events.pop_front();
    // Printed as the event is taken out, on the caller's thread; the event is still returned.
    if (verbose_ && event.kind == event_t::kind_t::error && !event.fatal()) {
        std::fprintf(stderr, "velmo: device %s: %s; the library goes on\n",
                     event.direction == 1 ? "read" : "write", result_text(event.code).c_str());
    }
    return event;
}

void connection_t::check(int32_t result, const char* what) {
    if (result == 0) {
        return;
    }
    // An oversized payload counts as a usage error and invalid firmware as bad input; codes not
    // listed here fall to exit_io.
    const exit_code_t code = result == ERR_FIRMWARE_INVALID    ? exit_bad_input
                             : result == ERR_CANNOT_START      ? exit_internal
                             : result == ERR_PAYLOAD_TOO_LARGE ? exit_usage
                                                               : exit_io;
    throw failure_t{code, std::string(what) + " failed: " + result_text(result)};
}

}  // namespace velmo::tool
