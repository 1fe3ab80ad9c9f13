// SPDX-License-Identifier: MIT
// Every export but CreateDevice without a connection: -105 (DestroyDevice:
// nothing) and not one libusb call, whether no connection was ever opened,
// the last attempt failed, or the connection was ended.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <tuple>

#include "case_name.h"
#include "sim/api_fixture.h"
#include "sim/call_text.h"

namespace {

using case_names::PrintTo;

// arrange runs inside the test body. An ASSERT that fails in it leaves only the lambda, which is a
// function of its own, so the test still goes on to the export under test.
struct state_case_t {
    std::string name;
    std::function<void()> arrange;
};

struct export_case_t {
    std::string name;
    std::function<int32_t()> call;
};

const std::vector<state_case_t> states = {
    {"NeverOpened", [] {}},
    {"AfterFailedOpen",
     [] {
         // With nothing configured there is no device for CreateDevice to find, which gives the
         // failed attempt this state needs.
         sim::configure({});
         ASSERT_EQ(CreateDevice(nullptr, nullptr), ERR_DEVICE_NOT_FOUND);
     }},
    {"AfterDestroy",
     [] {
         ASSERT_EQ(CreateDevice(nullptr, nullptr), 0);
         DestroyDevice();
     }},
};

uint8_t bytes[2048] = {};
const char hex[] = ":0100000055AA\n:00000001FF\n";

// Some rows pass arguments that are doubtful in themselves: 2000 bytes of command data, a null
// image of size 0, text that is not hex. They expect ERR_NO_DEVICE like the rest, so the
// connection has to be checked before the arguments.
const std::vector<export_case_t> exports = {
    {"SendCommand", [] { return SendCommand(0x0102, bytes, 4); }},
    {"SendCommandTooLong", [] { return SendCommand(0x0102, bytes, 2000); }},
    {"SetImageFull", [] { return SetImageFull(bytes, sizeof bytes); }},
    {"SetImageFullEmpty", [] { return SetImageFull(nullptr, 0); }},
    {"SetFirmware", [] { return SetFirmware(hex, sizeof hex - 1); }},
    {"SetFirmwareNotHex", [] { return SetFirmware("nonsense", 8); }},
    {"SetData", [] { return SetData(bytes, 33); }},
    {"GetData", [] { return GetData(bytes, 64); }},
};

class NoConnectionTest : public sim_test::api_fixture_t,
                         public testing::WithParamInterface<std::tuple<state_case_t, export_case_t>> {};

TEST_P(NoConnectionTest, ReturnsNoDeviceAndMakesNoUsbCall) {
    std::get<0>(GetParam()).arrange();
    // Drops the calls that arrange itself caused; otherwise those of CreateDevice and
    // DestroyDevice would count against the empty list expected below.
    sim::clear_calls();
    EXPECT_EQ(std::get<1>(GetParam()).call(), ERR_NO_DEVICE);
    EXPECT_EQ(sim_test::describe(sim::calls()), std::vector<std::string>{});
}

// Combine pairs each of the 3 states with each of the 8 exports, which makes 24 cases.
INSTANTIATE_TEST_SUITE_P(Cases, NoConnectionTest,
                         testing::Combine(testing::ValuesIn(states), testing::ValuesIn(exports)),
                         case_names::by_row);

class DestroyWithoutConnectionTest : public sim_test::api_fixture_t,
                                     public testing::WithParamInterface<state_case_t> {};

TEST_P(DestroyWithoutConnectionTest, DoesNothingHoweverOften) {
    GetParam().arrange();
    sim::clear_calls();
    DestroyDevice();
    DestroyDevice();
    EXPECT_EQ(sim_test::describe(sim::calls()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, DestroyWithoutConnectionTest, testing::ValuesIn(states), case_names::by_row);

}  // namespace
