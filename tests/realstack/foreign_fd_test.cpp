// SPDX-License-Identifier: MIT
// The library sends usbfs requests of its own only to the file that libusb
// 0.1 opened for the device, over either stack: an ioctl on any other file
// descriptor of the host's process is a request to a stranger's file.
//
// Every ioctl the library makes passes through the test binary's own
// (sim/usbfs/ioctl_tap.h).
#include <mutex>
#include <vector>

#include "realstack_fixture.h"
#include "sim/usbfs/descriptors.h"
#include "sim/usbfs/ioctl_tap.h"

namespace {

struct library_ioctl_t {
    int fd;
    unsigned long request;
    std::string file;  // what the descriptor was open on, "" when it was not open
};

class ForeignFdTest : public device_test_t {
protected:
    void SetUp() override {
        device_test_t::SetUp();
        sim::usbfs::set_ioctl_listener([this](const sim::usbfs::tapped_ioctl_t& call) {
            if (!call.from_libusb) {
                std::lock_guard lock(mutex_);
                calls_.push_back({call.fd, call.request, sim::usbfs::file_of(call.fd)});
            }
        });
    }
    void TearDown() override {
        sim::usbfs::set_ioctl_listener({});
        device_test_t::TearDown();
    }

    std::vector<library_ioctl_t> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    bool is_the_node(const library_ioctl_t& call) const {
        return call.file.ends_with(sim::usbfs::node_path(1, last_device_number_));
    }

private:
    std::mutex mutex_;
    std::vector<library_ioctl_t> calls_;  // guarded by mutex_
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

    const std::vector<library_ioctl_t> calls = this->calls();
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
