// SPDX-License-Identifier: MIT
#include "sim/usbfs/poll_gate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace sim::usbfs {
namespace {

// One pipe buffer slot: a pipe is writable as soon as one slot is free.
constexpr size_t page = 4096;
const std::array<char, page> filler{};

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

poll_gate_t::poll_gate_t(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        fail("unlink " + path);
    }
    if (::mkfifo(path.c_str(), 0666) != 0) {
        fail("mkfifo " + path);
    }
    // O_RDWR on a FIFO opens at once; this process holds a reader, so the
    // gate's writes never fail with EPIPE.
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        fail("open " + path);
    }
    fill();
}

poll_gate_t::~poll_gate_t() { ::close(fd_); }

// Writes of one page are atomic, so the FIFO ends with every slot taken.
void poll_gate_t::fill() {
    while (::write(fd_, filler.data(), filler.size()) == static_cast<ssize_t>(filler.size())) {
    }
}

void poll_gate_t::set_ready(bool ready) {
    if (ready == ready_) {
        return;
    }
    ready_ = ready;
    if (ready) {
        std::array<char, page> sink;
        [[maybe_unused]] const ssize_t taken = ::read(fd_, sink.data(), sink.size());
    } else {
        fill();
    }
}

}  // namespace sim::usbfs
