// SPDX-License-Identifier: MIT
// The libusb 0.1 functions on an open handle. Bulk transfers block here, in
// real time, on top of the model's non-blocking endpoints.
#include "libusb01_abi.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "sim/libusb01/state.h"

namespace {

using sim::transfer_result_t;
using steady = std::chrono::steady_clock;

constexpr int endpoint_out = 0x03;
constexpr int endpoint_in = 0x81;
constexpr int err_bad_handle = -9;   // EBADF: the handle was closed
constexpr int err_no_endpoint = -2;  // ENOENT, as usbfs refuses an unknown endpoint

// Counts a transfer among the waiting ones for as long as it lives, and a
// read among those of its time-out.
class waiting_t {
public:
    explicit waiting_t(std::optional<int> read_timeout) : read_timeout_(read_timeout) { count(true); }
    ~waiting_t() { count(false); }
    waiting_t(const waiting_t&) = delete;
    waiting_t& operator=(const waiting_t&) = delete;

private:
    void count(bool arriving) const {
        sim::detail::state_t& s = sim::detail::state();
        {
            std::lock_guard lock(s.mutex);
            arriving ? ++s.waiting : --s.waiting;
            if (read_timeout_) {
                if (arriving) {
                    s.waiting_reads.insert(*read_timeout_);
                } else {
                    s.waiting_reads.erase(s.waiting_reads.find(*read_timeout_));
                }
            }
        }
        s.waiting_changed.notify_all();
    }

    const std::optional<int> read_timeout_;
};

bool usable(const usb_dev_handle* handle) { return handle != nullptr && handle->open.load(); }

int number_of(const usb_dev_handle* handle) { return handle == nullptr ? 0 : handle->number; }

// A call on a handle that changes nothing but its record.
int handle_call(std::string_view function, usb_dev_handle* handle, int argument, int result) {
    if (!usable(handle)) {
        result = err_bad_handle;
    }
    sim::detail::record({function, {number_of(handle), argument}, {}, result});
    return result;
}

// Why a transfer cannot start at all; 0 when it can.
int refusal(const usb_dev_handle* handle, int ep, int endpoint) {
    if (!usable(handle)) {
        return err_bad_handle;
    }
    return ep == endpoint ? 0 : err_no_endpoint;
}

// Tries attempt until it is done or the deadline has passed (none: no
// limit, as a time-out of 0 in libusb 0.1), sleeping on the device's port in
// between and waking early when next_ready says the model will have
// something. Ends early, cancelled, when another transfer on the endpoint
// aborts it by timing out.
template <class Attempt, class NextReady>
int wait_transfer(usb_dev_handle* handle, int ep, std::optional<steady::time_point> deadline,
                  std::optional<int> read_timeout, Attempt attempt, NextReady next_ready) {
    sim::detail::port_t& port = *handle->device.port;
    std::atomic<uint64_t>& aborts = handle->aborts_of(ep);
    const uint64_t aborts_before = aborts.load();
    std::optional<waiting_t> waiting;
    for (;;) {
        const uint64_t seen = port.generation();
        if (aborts.load() != aborts_before) {
            return sim::err_cancelled;
        }
        const steady::time_point tried = steady::now();
        const transfer_result_t result = attempt();
        if (result.done) {
            return result.value;
        }
        if (deadline && steady::now() >= *deadline) {
            if (sim::detail::state().time_out_aborts_endpoint.load()) {
                ++aborts;
                port.notify();
            }
            return sim::err_timed_out;
        }
        std::optional<steady::time_point> wake = deadline;
        // Only a ready time still ahead of the attempt: one behind it comes
        // from a clock of the test's own, whose moves notify the port.
        const std::optional<steady::time_point> ready = next_ready();
        if (ready && *ready > tried && (!wake || *ready < *wake)) {
            wake = ready;
        }
        if (!waiting) {
            waiting.emplace(read_timeout);
        }
        port.wait(seen, wake);
    }
}

std::optional<steady::time_point> deadline_of(int timeout_ms) {
    if (timeout_ms <= 0) {
        return std::nullopt;
    }
    return steady::now() + std::chrono::milliseconds(timeout_ms);
}

constexpr auto never_ready = [] { return std::optional<steady::time_point>{}; };

#if defined(_WIN32)
// libusb0.dll moves a transfer in chunks of at most LIBUSB_MAX_READ_WRITE
// bytes, each under a time-out of its own, and submits the next only when
// the last came back full; so a fault of the device counts chunks.
constexpr size_t read_chunk_limit = 65536;
constexpr size_t write_chunk_limit = 65536;
constexpr bool deadline_per_chunk = true;
#else
// libusb 0.1.12 reads in URBs of at most this many bytes, all under the one
// deadline of the call, and submits the next only when the last came back
// full. A write the device takes whole, as one transfer.
constexpr size_t read_chunk_limit = 16384;
constexpr size_t write_chunk_limit = SIZE_MAX;
constexpr bool deadline_per_chunk = false;
#endif
// So a read longer than a chunk whose transfer ends exactly on a chunk
// boundary waits for a chunk that gets nothing and times out, the bytes it
// had already received thrown away; a failing chunk fails the whole call.

// Moves bytes chunk by chunk through move(chunk, deadline), which returns
// the bytes it moved or a negative code.
template <class Byte, class Move>
int chunked(std::span<Byte> bytes, size_t chunk_limit, int timeout, Move move) {
    const std::optional<steady::time_point> call_deadline = deadline_of(timeout);
    size_t done = 0;
    for (;;) {
        const std::span<Byte> chunk = bytes.subspan(done, std::min(chunk_limit, bytes.size() - done));
        const int moved = move(chunk, deadline_per_chunk ? deadline_of(timeout) : call_deadline);
        if (moved < 0) {
            return moved;
        }
        done += static_cast<size_t>(moved);
        if (static_cast<size_t>(moved) < chunk.size() || done == bytes.size()) {
            return static_cast<int>(done);
        }
    }
}

int bulk_write(usb_dev_handle* handle, int ep, std::span<const uint8_t> bytes, int timeout) {
    if (const int refused = refusal(handle, ep, endpoint_out)) {
        return refused;
    }
    sim::device_model_t& model = *handle->device.config.model;
    return chunked(bytes, write_chunk_limit, timeout,
                   [&](std::span<const uint8_t> chunk, std::optional<steady::time_point> deadline) {
                       return wait_transfer(
                           handle, ep, deadline, std::nullopt, [&] { return model.out(chunk); }, never_ready);
                   });
}

int bulk_read(usb_dev_handle* handle, int ep, std::span<uint8_t> buffer, int timeout) {
    if (const int refused = refusal(handle, ep, endpoint_in)) {
        return refused;
    }
    sim::device_model_t& model = *handle->device.config.model;
    if (timeout > 0 && timeout < sim::detail::state().in_read_floor_ms.load()) {
        return wait_transfer(
            handle, ep, deadline_of(timeout), timeout, [] { return transfer_result_t{}; }, never_ready);
    }
    return chunked(buffer, read_chunk_limit, timeout,
                   [&](std::span<uint8_t> chunk, std::optional<steady::time_point> deadline) {
                       return wait_transfer(
                           handle, ep, deadline, timeout, [&] { return model.take_in(chunk); },
                           [&] { return model.next_in_ready(); });
                   });
}

template <class Byte>
std::span<Byte> as_bytes_of(Byte* bytes, int size) {
    return {bytes, size > 0 ? static_cast<size_t>(size) : 0};
}

}  // namespace

extern "C" {

int usb_close(usb_dev_handle* dev) {
    const bool was_open = dev != nullptr && dev->open.exchange(false);
    const int result = was_open ? 0 : err_bad_handle;
    sim::detail::record({"usb_close", {number_of(dev)}, {}, result});
    return result;
}

int usb_set_configuration(usb_dev_handle* dev, int configuration) {
    const int result = dev == nullptr ? 0 : dev->device.config.set_configuration_result;
    return handle_call("usb_set_configuration", dev, configuration, result);
}

int usb_claim_interface(usb_dev_handle* dev, int interface) {
    const int result = dev == nullptr ? 0 : dev->device.config.claim_result;
    return handle_call("usb_claim_interface", dev, interface, result);
}

int usb_release_interface(usb_dev_handle* dev, int interface) {
    return handle_call("usb_release_interface", dev, interface, 0);
}

int usb_bulk_write(usb_dev_handle* dev, int ep, const char* bytes, int size, int timeout) {
    const auto data = as_bytes_of(reinterpret_cast<const uint8_t*>(bytes), size);
    const int result = bulk_write(dev, ep, data, timeout);
    sim::detail::record(
        {"usb_bulk_write", {number_of(dev), ep, size, timeout}, {data.begin(), data.end()}, result});
    return result;
}

int usb_bulk_read(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout) {
    const auto buffer = as_bytes_of(reinterpret_cast<uint8_t*>(bytes), size);
    const int result = bulk_read(dev, ep, buffer, timeout);
    const auto received = buffer.first(result > 0 ? static_cast<size_t>(result) : 0);
    sim::detail::record(
        {"usb_bulk_read", {number_of(dev), ep, size, timeout}, {received.begin(), received.end()}, result});
    return result;
}

}  // extern "C"
