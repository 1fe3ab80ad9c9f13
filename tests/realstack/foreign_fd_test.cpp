// SPDX-License-Identifier: MIT
// The library sends usbfs requests of its own only to the file that libusb
// 0.1 opened for the device, over either stack: an ioctl on any other file
// descriptor of the host's process is a request to a stranger's file.
//
// Every ioctl the library makes passes through the one below: the test
// binary exports it (see CMakeLists.txt), so it comes before libc's and
// umockdev's, to which it passes the call on.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

#include "realstack_fixture.h"
#include "sim/usbfs/descriptors.h"

namespace {

struct library_ioctl_t {
    int fd;
    unsigned long request;
    std::string file;  // what the descriptor was open on, "" when it was not open
};

class ioctl_log_t {
public:
    void add(library_ioctl_t call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::vector<library_ioctl_t> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }

private:
    std::mutex mutex_;
    std::vector<library_ioctl_t> calls_;  // guarded by mutex_
};

ioctl_log_t& library_ioctls() {
    static ioctl_log_t log;
    return log;
}

bool from_the_library(void* caller) {
    Dl_info info{};
    return dladdr(caller, &info) != 0 && info.dli_fname != nullptr &&
           std::string(info.dli_fname).find("libvelmo_usb.so") != std::string::npos;
}

std::string file_of(int fd) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    using ioctl_fn = int (*)(int, unsigned long, void*);
    static const auto next = reinterpret_cast<ioctl_fn>(dlsym(RTLD_NEXT, "ioctl"));
    if (from_the_library(__builtin_return_address(0))) {
        library_ioctls().add({fd, request, file_of(fd)});
    }
    return next(fd, request, arg);
}

namespace {

class ForeignFdTest : public device_test_t {
protected:
    void SetUp() override {
        device_test_t::SetUp();
        library_ioctls().take();
    }

    bool is_the_node(const library_ioctl_t& call) const {
        return call.file.ends_with(sim::usbfs::node_path(1, last_device_number_));
    }
};

// Every path of the library that transfers: the engine's requests and
// polls, a host's raw write and read, and the end of the connection.
TEST_F(ForeignFdTest, NoIoctlOfTheLibraryReachesAnotherFile) {
    ASSERT_EQ(connect(), 0);
    ASSERT_EQ(SendCommand(0x0102, nullptr, 0), 0);
    ASSERT_TRUE(host_log().wait_responses(1, 5000ms));
    const sim::bytes_t junk(64, 0x55);
    EXPECT_EQ(SetData(junk.data(), 64), 64);
    device().serve_in_up_to(64);
    model().inject_in({1, 2, 3});
    uint8_t in[64];
    EXPECT_EQ(GetData(in, sizeof in), 3);
    DestroyDevice();

    const std::vector<library_ioctl_t> calls = library_ioctls().take();
    for (const library_ioctl_t& call : calls) {
        EXPECT_TRUE(is_the_node(call))
            << "request 0x" << std::hex << call.request << std::dec << " went to fd " << call.fd << " ("
            << (call.file.empty() ? "not open" : call.file) << ") over " << sim::usbfs::libusb_stack_name();
    }
    // Over 0.1.12 the library reads the node itself; over compat it leaves
    // every transfer to libusb.
    EXPECT_EQ(calls.empty(), libusb_stack() == libusb_stack_t::compat) << calls.size() << " ioctls";
}

}  // namespace
