// SPDX-License-Identifier: MIT
// What every real-stack test starts from: the process's umockdev testbed,
// devices of the test's own in it served by fresh models, and no connection
// of the library left over.
//
// The same binaries run over both Linux stacks of libusb 0.1 (see
// sim/usbfs/libusb_stack.h). Where the two differ in what a caller sees, a
// test states both expectations (per_stack).
#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "host_log.h"
#include "sim/usbfs/libusb_stack.h"
#include "sim/usbfs/testbed.h"
#include "velmo_usb.h"

using namespace std::chrono_literals;

// Polls cond until it holds or the deadline passes; for states the
// emulation reaches asynchronously (a close is seen a moment later).
inline bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds within = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

using sim::usbfs::libusb_stack;
using sim::usbfs::libusb_stack_t;

// What the stack in use gives, where the two differ.
template <typename T>
T per_stack(T original, T compat) {
    return libusb_stack() == libusb_stack_t::compat ? compat : original;
}

// libusb-1.0 sets up its context once per process, and hears only of
// devices in the testbed that existed then: so every test of a process
// shares one, made before the first test's usb_init and gone at exit.
inline sim::usbfs::usbfs_testbed_t& process_testbed() {
    static sim::usbfs::usbfs_testbed_t testbed;
    return testbed;
}

class realstack_test_t : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim::usbfs::usbfs_testbed_t::under_preload()) << "run under umockdev's preload";
    }
    // Ends the connection, then takes the test's devices away once no file
    // of theirs is open, so the next test's scan finds only its own.
    void TearDown() override {
        DestroyDevice();
        host_log().clear();
        for (sim::usbfs::usbfs_device_t* device : added_) {
            if (eventually([device] { return device->open_files() == 0; })) {
                testbed_.remove_device(*device);
            } else {
                ADD_FAILURE() << "a file of the test's device is still open";
            }
        }
    }

    static int32_t connect() { return CreateDevice(&host_log_t::on_response, &host_log_t::on_error); }

    // libusb 0.1 keeps a device it found before by its node's name, with the
    // descriptors it read then: every device takes a name of its own.
    sim::usbfs::usbfs_device_t& add_device(uint16_t vendor = 0x0483, uint16_t product = 0xF125) {
        return add_device({.vendor = vendor, .product = product});
    }
    sim::usbfs::usbfs_device_t& add_device(sim::usbfs::device_options_t options) {
        static int next = 1;
        last_device_number_ = options.device = ++next;
        added_.push_back(&testbed_.add_device(std::move(options)));
        return *added_.back();
    }

    int last_device_number_ = 0;
    sim::usbfs::usbfs_testbed_t& testbed_ = process_testbed();

private:
    std::vector<sim::usbfs::usbfs_device_t*> added_;
};

// One 0483:F125 device.
class device_test_t : public realstack_test_t {
protected:
    device_test_t() = default;
    explicit device_test_t(sim::usbfs::device_options_t options) : device_(add_device(std::move(options))) {}

    sim::usbfs::usbfs_device_t& device() { return device_; }
    sim::device_model_t& model() { return device_.model(); }

    sim::usbfs::usbfs_device_t& device_ = add_device();
};
