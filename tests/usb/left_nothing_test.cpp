// SPDX-License-Identifier: MIT
// Which failed writes tell that nothing reached the device, as the libusb 0.1
// of each platform and stack gives them.
#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>

#include "case_name.h"
#include "usb/device.h"

namespace {

using case_names::PrintTo;

struct left_nothing_case_t {
    std::string name;
    int32_t result;
    bool left_nothing;
};

const left_nothing_case_t left_nothing_cases[] = {
    {"Stalled", -EPIPE, true},
    {"GoneUnderLibusb012", -ENODEV, true},
    {"GoneUnderLibusbCompat", -ENXIO, true},
    {"HandleClosed", -EBADF, true},
    {"NotOpen", ERR_DEVICE_NOT_OPEN, true},
    {"NoConnection", ERR_NO_DEVICE, true},
    {"TimedOut", -ETIMEDOUT, false},
    {"BusError", -EIO, false},
    {"Unknown", -1234, false},
};

class LeftNothingTest : public testing::TestWithParam<left_nothing_case_t> {};

TEST_P(LeftNothingTest, TellsWhetherAnythingMayHaveLeft) {
    EXPECT_EQ(velmo::transfer_left_nothing(GetParam().result), GetParam().left_nothing);
}

INSTANTIATE_TEST_SUITE_P(Codes, LeftNothingTest, testing::ValuesIn(left_nothing_cases), case_names::by_row);

}  // namespace
