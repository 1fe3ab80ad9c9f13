// SPDX-License-Identifier: MIT
// The libusb 0.1 stand-in at the API, under test control: which busses and
// devices libusb 0.1's functions see, how the host-side calls behave, and
// what they were.
//
// The host sees a configuration after its next usb_find_busses and
// usb_find_devices, as with the real libusb. Handles opened earlier keep the
// device (and model) they were opened on.
//
// Results as libusb 0.1 gives them: usb_find_* count what they found; a call
// on a closed handle gives -9, a transfer on an endpoint other than 0x03
// (OUT) or 0x81 (IN) -2, a transfer that ends at its time-out err_timed_out
// (-110 on Linux, -116 as libusb0.dll on Windows; a time-out of 0 waits
// without limit), an unplugged device -19. Reads are split as the
// platform's libusb splits them, the next piece only after a full one: on
// Linux, as libusb 0.1.12, URBs of up to 16384 bytes under one deadline; on
// Windows, as libusb0.dll, chunks of up to 65536 bytes (writes too), each
// under the full time-out. So a read longer than a piece whose answer ends
// exactly on a piece boundary gives err_timed_out.
//
// On Windows the stand-in is libusb0.dll itself, with the packed layout of
// src/usb/windows/libusb01_abi.h, and exports these controls beside the
// libusb functions.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/model/device_model.h"

namespace sim {

// One device in a bus's list, as the host finds and opens it.
struct device_config_t {
    uint16_t vendor = 0x0483;
    uint16_t product = 0xF125;
    bool open_fails = false;           // usb_open gives no handle
    int set_configuration_result = 0;  // what usb_set_configuration returns
    int claim_result = 0;              // what usb_claim_interface returns
    // The serial number string (none when empty), which usb_get_string_simple
    // gives on an open handle, and the kernel's name of the device's port,
    // which velmo_sim_port_path gives in place of sysfs.
    std::string serial;
    std::string port_path;
    // What the device does with its endpoints. Copies of a config share it.
    std::shared_ptr<device_model_t> model = std::make_shared<device_model_t>();
};

// The devices of one bus, in list order.
using bus_config_t = std::vector<device_config_t>;

// Replaces every bus (in list order) and clears the call record.
void configure(std::vector<bus_config_t> busses);
// One bus holding one 0483:F125 device with a fresh model; clears the call
// record and the IN read floor.
void reset();
// The model of the given device of the current configuration; valid until
// the next configure or reset.
device_model_t& model(size_t bus = 0, size_t device = 0);
// IN data reaches only reads whose time-out is at least timeout_ms; shorter
// reads time out as if the device were silent (so the engine's polls cannot
// take bytes meant for GetData). 0, the default, serves every read.
void set_in_read_floor(int timeout_ms);

// libusb0.dll ends a transfer at its time-out by aborting its endpoint in
// the driver, which ends every other transfer then pending on that endpoint
// of the handle too; libusb 0.1 on Linux does not. While set, the stand-in
// does the same, and the transfers so ended fail with err_cancelled: the
// time-out code, as libusb0.dll returns for them (on Linux, where only a
// test turns it on, an I/O error). reset() sets it as the platform's libusb does
// (libusb_time_out_aborts_endpoint).
#if defined(_WIN32)
inline constexpr int err_cancelled = err_timed_out;
#else
inline constexpr int err_cancelled = err_io;
#endif
void set_time_out_aborts_endpoint(bool aborts);

// One call of a libusb function, recorded when it returned.
//   usb_open:      args {bus, device} (positions in the lists, -1 for a
//                  device not in them); result is the new handle's number,
//                  0 when none was given.
//   handle calls:  args {handle, then the call's int arguments}, e.g.
//                  usb_bulk_read {handle, endpoint, size, timeout}.
//   usb_init, usb_find_*, usb_get_busses: no args.
// Handle numbers count from 1 over the whole process; 0 is an unknown handle.
struct call_t {
    std::string_view function;  // e.g. "usb_bulk_write"
    std::vector<int> args;
    bytes_t bytes;  // written by usb_bulk_write, received by usb_bulk_read
    int result = 0;
};

// Every call since the record was last cleared, in order of return.
std::vector<call_t> calls();
// Only the calls of the given functions, in order.
std::vector<call_t> calls(std::initializer_list<std::string_view> functions);
void clear_calls();
// Waits until a call of function is in the record; false at the deadline.
bool wait_for_call(std::string_view function, std::chrono::milliseconds within);
// Waits until at least count bulk transfers are blocked, each having found
// nothing to do yet; false at the deadline.
bool wait_for_waiting_transfers(size_t count, std::chrono::milliseconds within);
// Waits until a read with the given time-out is blocked, having found
// nothing yet; false at the deadline.
bool wait_for_waiting_read(int timeout_ms, std::chrono::milliseconds within);

}  // namespace sim
