// SPDX-License-Identifier: MIT
// For tests of the shipped library against the simulated device: each test
// starts with no connection and the default device, and ends its connection.
#pragma once

#include <gtest/gtest.h>

#include "sim/libusb01/control.h"
#include "velmo_usb.h"

namespace sim_test {

class api_fixture_t : public testing::Test {
protected:
    void SetUp() override {
        DestroyDevice();
        sim::reset();
    }
    void TearDown() override { DestroyDevice(); }
};

}  // namespace sim_test
