// SPDX-License-Identifier: MIT
// --capture FILE.pcap: every bulk transfer the library makes, as it crossed
// the libusb 0.1 call, written for Wireshark (capture_file.h); and the way
// back from such a file to the device's traffic, for velmo decode and
// --simulate-replay.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "capture_file.h"

namespace velmo::tool {

class capture_writer_t;

// While it lives the library's transfers go to the file; an empty path
// captures nothing. Made before the connection opens and ended after it
// closed. Throws failure_t when the file cannot be created.
class capture_session_t {
public:
    explicit capture_session_t(const std::string& path);
    ~capture_session_t();
    capture_session_t(const capture_session_t&) = delete;
    capture_session_t& operator=(const capture_session_t&) = delete;

private:
    std::unique_ptr<capture_writer_t> writer_;
};

// Whose traffic a capture holds, told at its start as the answers to two
// GET_DESCRIPTOR requests, as a capture of the whole bus would have them.
struct device_identity_t {
    uint16_t bus = 1;
    uint8_t address = 1;
    bytes_t device_descriptor;
    bytes_t config_descriptor;  // with its interface and endpoints
};
// The first device 0483:f125 on the bus, as the library will open it;
// the library's fixed values where the bus does not have one.
device_identity_t find_identity();

// One bulk transfer of the device, in the order the transfers completed.
struct captured_transfer_t {
    bool in = false;
    int64_t time_us = 0;  // at completion
    int32_t status = 0;   // 0 or a negative code
    bytes_t bytes;        // what was sent (OUT) or received (IN)
};
// The bulk transfers on endpoints 0x03 and 0x81 of the device 0483:f125
// (told by its device descriptor in the capture, or else the first device
// that used both endpoints), whoever captured them.
std::vector<captured_transfer_t> device_transfers(const std::vector<usbmon_record_t>& records);

// In velmo-sim: the simulated device answers as the one in the capture did
// (sim/model/replay.h). Throws failure_t when the capture cannot be read.
void enter_replay(const std::string& path);

}  // namespace velmo::tool
