// SPDX-License-Identifier: MIT
// usbfs poll semantics for an emulated node: select() and poll() report the
// node writable only while one of its URBs can be reaped.
//
// libusb 0.1 waits for completions with select(fd, writefds, 1 ms). On a
// plain file that returns at once and the wait loop spins; so the node is a
// FIFO that the gate keeps full (not writable) and drains by one page while
// a reap would succeed.
#pragma once

#include <string>

namespace sim::usbfs {

class poll_gate_t {
public:
    // Puts a FIFO, full, in place of whatever lies at path.
    explicit poll_gate_t(const std::string& path);
    poll_gate_t(const poll_gate_t&) = delete;
    poll_gate_t& operator=(const poll_gate_t&) = delete;
    ~poll_gate_t();

    // Not thread-safe: the caller serialises (the device's mutex).
    void set_ready(bool ready);

private:
    void fill();

    int fd_ = -1;  // both ends of the FIFO, non-blocking
    bool ready_ = false;
};

}  // namespace sim::usbfs
