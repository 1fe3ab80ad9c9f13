// SPDX-License-Identifier: MIT
// What every real-stack test starts from: a fresh umockdev testbed, devices
// in it served by models, and no connection of the library left over.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "gtest/gtest.h"
#include "host_log.h"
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

class realstack_test_t : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim::usbfs::usbfs_testbed_t::under_preload()) << "run under umockdev's preload";
    }
    // Ends the connection before the testbed goes, so no file stays open.
    void TearDown() override {
        DestroyDevice();
        host_log().clear();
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
        return testbed_.add_device(std::move(options));
    }

    int last_device_number_ = 0;
    sim::usbfs::usbfs_testbed_t testbed_;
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
