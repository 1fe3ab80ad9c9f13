// SPDX-License-Identifier: MIT
// CreateDevice's search and opening as libusb sees it: which device is
// taken, which calls are made and which are not, and what remains after a
// failure.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "sim/api_fixture.h"
#include "sim/call_text.h"

namespace {

using case_names::PrintTo;

using sim::bus_config_t;
using sim::device_config_t;

device_config_t ids(uint16_t vendor, uint16_t product) {
    device_config_t config;
    config.vendor = vendor;
    config.product = product;
    return config;
}

// The vendor and product pair that CreateDevice searches for. Both must match, in this order, as
// the near misses in open_cases show.
device_config_t ours() { return ids(0x0483, 0xF125); }

// A device that matches the search but whose usb_open yields a null handle.
device_config_t unopenable() {
    device_config_t config = ours();
    config.open_fails = true;
    return config;
}

// The ids keep their defaults, and the rows using this expect the device to be opened, so a
// default device_config_t must match the search. claim_result relies on the same.
device_config_t configuration_result(int result) {
    device_config_t config;
    config.set_configuration_result = result;
    return config;
}

device_config_t claim_result(int result) {
    device_config_t config;
    config.claim_result = result;
    return config;
}

// One row: the busses to simulate, CreateDevice's result and the calls expected once the search is
// done. The reopening tests use the same type for their second connection.
struct open_case_t {
    std::string name;
    std::vector<bus_config_t> busses;
    int32_t expected;
    std::vector<std::string> calls_after_search;  // from usb_open on
};

// The calls that CreateDevice makes after before: the search of c's
// busses, then c's own.
std::vector<std::string> expected_calls(std::vector<std::string> before, const open_case_t& c) {
    // usb_find_devices reports the total over all busses, not a figure per bus. Three busses with
    // one, none and two devices give 3 for the busses and 3 for the devices.
    size_t devices = 0;
    for (const bus_config_t& bus : c.busses) {
        devices += bus.size();
    }
    const std::string bus_count = std::to_string(c.busses.size());
    std::vector<std::string> calls = std::move(before);
    const std::vector<std::string> search = {"usb_init()=0", "usb_find_busses()=" + bus_count,
                                             "usb_find_devices()=" + std::to_string(devices),
                                             "usb_get_busses()=" + bus_count};
    calls.insert(calls.end(), search.begin(), search.end());
    calls.insert(calls.end(), c.calls_after_search.begin(), c.calls_after_search.end());
    return calls;
}

// In the call texts usb_open takes the bus index and the device index on that bus, both from 0,
// and h1 is the first handle given out. A result of 0 from usb_open means no handle, so no
// usb_close follows it. Once a handle exists, any later failure must close it, but an interface is
// released only if it was claimed.
const std::vector<open_case_t> open_cases = {
    {"NoBus", {}, ERR_DEVICE_NOT_FOUND, {}},
    {"EmptyBus", {{}}, ERR_DEVICE_NOT_FOUND, {}},
    {"OtherVendor", {{ids(0x0484, 0xF125)}}, ERR_DEVICE_NOT_FOUND, {}},
    {"OtherProduct", {{ids(0x0483, 0xF124)}}, ERR_DEVICE_NOT_FOUND, {}},
    {"IdsSwapped", {{ids(0xF125, 0x0483)}}, ERR_DEVICE_NOT_FOUND, {}},
    {"FirstMatchFailsToOpenSecondNeverTried",
     {{ids(0x1234, 0x5678), unopenable(), ours()}, {ours()}},
     ERR_DEVICE_NOT_FOUND,
     {"usb_open(0,1)=0"}},
    {"MatchBehindOthersOnALaterBus",
     {{ids(0x0483, 0x0001)}, {}, {ids(0x0001, 0xF125), ours()}},
     0,
     {"usb_open(2,1)=h1", "usb_set_configuration(h1,1)=0", "usb_claim_interface(h1,0)=0"}},
    {"FirstOfTwoMatches",
     {{ours()}, {ours()}},
     0,
     {"usb_open(0,0)=h1", "usb_set_configuration(h1,1)=0", "usb_claim_interface(h1,0)=0"}},
    {"PositiveConfigurationResultIsSuccess",
     {{configuration_result(1)}},
     0,
     {"usb_open(0,0)=h1", "usb_set_configuration(h1,1)=1", "usb_claim_interface(h1,0)=0"}},
    {"ConfigurationFailsHandleClosedNothingClaimed",
     {{configuration_result(-16)}},
     ERR_SET_CONFIGURATION,
     {"usb_open(0,0)=h1", "usb_set_configuration(h1,1)=-16", "usb_close(h1)=0"}},
    {"ClaimFailsHandleClosedNothingReleased",
     {{claim_result(-16)}},
     ERR_CLAIM_INTERFACE,
     {"usb_open(0,0)=h1", "usb_set_configuration(h1,1)=0", "usb_claim_interface(h1,0)=-16",
      "usb_close(h1)=0"}},
};

class OpenTest : public sim_test::api_fixture_t, public testing::WithParamInterface<open_case_t> {};

TEST_P(OpenTest, MakesExactlyTheseCalls) {
    const open_case_t& c = GetParam();
    // The busses must be in place before CreateDevice, which searches them during the call.
    sim::configure(c.busses);
    ASSERT_EQ(CreateDevice(nullptr, nullptr), c.expected);

    EXPECT_EQ(sim_test::connection_calls(), expected_calls({}, c));

    // A failed attempt leaves nothing behind: no engine, no connection.
    const bool opened = c.expected == 0;
    // The engine's first read comes from its own thread, so an opened device is given up to five
    // seconds to show one. After a failure no engine was started, and the record can be checked at
    // once.
    if (opened) {
        EXPECT_TRUE(sim::wait_for_call("usb_bulk_read", std::chrono::seconds(5)));
    } else {
        EXPECT_TRUE(sim::calls({"usb_bulk_read"}).empty());
    }
    const uint8_t bytes[32] = {};
    // SetData shows the state from the host's side: the byte count when connected, ERR_NO_DEVICE
    // after a failed attempt.
    EXPECT_EQ(SetData(bytes, 32), opened ? 32 : ERR_NO_DEVICE);
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenTest, testing::ValuesIn(open_cases), case_names::by_row);

class CloseTest : public sim_test::api_fixture_t {};

// The engine has stopped before the device goes: nothing touches the handle
// once its interface is released.
TEST_F(CloseTest, DestroyDeviceReleasesAndClosesLast) {
    ASSERT_EQ(CreateDevice(nullptr, nullptr), 0);
    // Clearing drops the opening calls from the record and any reads made so far. The wait then
    // needs a new read, which shows the engine at work just before DestroyDevice.
    sim::clear_calls();
    ASSERT_TRUE(sim::wait_for_call("usb_bulk_read", std::chrono::seconds(5)));
    DestroyDevice();

    EXPECT_EQ(sim_test::connection_calls(),
              (std::vector<std::string>{"usb_release_interface(h1,0)=0", "usb_close(h1)=0"}));
    // The check above looks at connection calls only and would miss a read made after the release.
    // This one takes the full record, whose last two entries must be the release and the close.
    const auto all = sim_test::describe(sim::calls());
    // Without two entries, all.end() - 2 would point before the start of the vector, so the test
    // has to stop here.
    ASSERT_GE(all.size(), 2U);
    EXPECT_EQ(std::vector<std::string>(all.end() - 2, all.end()),
              (std::vector<std::string>{"usb_release_interface(h1,0)=0", "usb_close(h1)=0"}));
}

// busses: what the second CreateDevice finds.
const std::vector<open_case_t> reopen_cases = {
    {"DeviceStillThere",
     {{ours()}},
     0,
     {"usb_open(0,0)=h2", "usb_set_configuration(h2,1)=0", "usb_claim_interface(h2,0)=0"}},
    {"DeviceGone", {}, ERR_DEVICE_NOT_FOUND, {}},
    {"ClaimFailsNow",
     {{claim_result(-16)}},
     ERR_CLAIM_INTERFACE,
     {"usb_open(0,0)=h2", "usb_set_configuration(h2,1)=0", "usb_claim_interface(h2,0)=-16",
      "usb_close(h2)=0"}},
};

class ReopenTest : public sim_test::api_fixture_t, public testing::WithParamInterface<open_case_t> {};

// A second CreateDevice gives up the first connection even when it then fails itself, so a failed
// reopening leaves the host with no device. The new handle is h2, which tells its calls apart from
// those on h1.
TEST_P(ReopenTest, EndsTheOpenConnectionBeforeTheNewSearch) {
    const open_case_t& c = GetParam();
    ASSERT_EQ(CreateDevice(nullptr, nullptr), 0);
    sim::configure(c.busses);  // also clears the record
    ASSERT_EQ(CreateDevice(nullptr, nullptr), c.expected);

    // The release and close of h1 are passed as the calls to come before the search, so closing
    // the old handle after usb_init would fail the comparison.
    EXPECT_EQ(sim_test::connection_calls(),
              expected_calls({"usb_release_interface(h1,0)=0", "usb_close(h1)=0"}, c));
    const uint8_t bytes[32] = {};
    // Compares two conditions: ERR_NO_DEVICE must come back exactly when the second CreateDevice
    // failed. The first connection must not still answer in its place.
    EXPECT_EQ(SetData(bytes, 32) == ERR_NO_DEVICE, c.expected != 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReopenTest, testing::ValuesIn(reopen_cases), case_names::by_row);

}  // namespace
