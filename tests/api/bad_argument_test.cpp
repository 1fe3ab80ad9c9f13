// SPDX-License-Identifier: MIT
// Arguments no transfer or request can be made of: a negative length, a
// null pointer with a non-zero length. Each export refuses them at once,
// sends nothing and queues nothing; a length of 0 stays harmless.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "sim/api_fixture.h"
#include "sim/call_text.h"

namespace {

using case_names::PrintTo;

using namespace std::chrono_literals;
using sim::bytes_t;

uint8_t bytes[64] = {};
// The length of a one-record text; the call must not read it.
constexpr uint32_t hex_length = sizeof ":0100000055AA\n";
constexpr uint16_t marker_command = 0x0777;

struct argument_case_t {
    std::string name;
    std::function<int32_t()> call;
    int32_t expected;
    // Frames the call queues, as the device receives them.
    std::vector<bytes_t> frames;
    // Its own transfers, as "usb_bulk_write(h1,3,0,5000)=0".
    std::vector<std::string> transfers;
};

const std::vector<argument_case_t> argument_cases = {
    {"SendCommandNullPayload", [] { return SendCommand(0x0102, nullptr, 4); }, ERR_INVALID_ARGUMENT, {}, {}},
    {"SetImageFullNullImage", [] { return SetImageFull(nullptr, 1024); }, ERR_INVALID_ARGUMENT, {}, {}},
    {"SetFirmwareNullText", [] { return SetFirmware(nullptr, hex_length); }, ERR_INVALID_ARGUMENT, {}, {}},
    {"SetDataNullBuffer", [] { return SetData(nullptr, 33); }, ERR_INVALID_ARGUMENT, {}, {}},
    {"SetDataNegativeLength", [] { return SetData(bytes, -5); }, ERR_INVALID_ARGUMENT, {}, {}},
    {"SetDataMostNegativeLength", [] { return SetData(bytes, INT32_MIN); }, ERR_INVALID_ARGUMENT, {}, {}},
    {"GetDataNullBuffer", [] { return GetData(nullptr, 64); }, ERR_INVALID_ARGUMENT, {}, {}},
    {"GetDataNegativeLength", [] { return GetData(bytes, -1); }, ERR_INVALID_ARGUMENT, {}, {}},
    {"SendCommandNullEmpty",
     [] { return SendCommand(0x0102, nullptr, 0); },
     0,
     {sim::make_frame(0x0102, bytes_t{})},
     {}},
    {"SetImageFullNullEmpty", [] { return SetImageFull(nullptr, 0); }, 0, {}, {}},
    {"SetFirmwareNullEmpty", [] { return SetFirmware(nullptr, 0); }, 0, {}, {}},
    {"SetDataNullEmpty", [] { return SetData(nullptr, 0); }, 0, {}, {"usb_bulk_write(h1,3,0,5000)=0"}},
    // A zero-length read could only take a packet it has no room for.
    {"GetDataNullEmpty", [] { return GetData(nullptr, 0); }, 0, {}, {}},
    {"GetDataEmpty", [] { return GetData(bytes, 0); }, 0, {}, {}},
};

class BadArgumentTest : public sim_test::api_fixture_t, public testing::WithParamInterface<argument_case_t> {
protected:
    void SetUp() override {
        api_fixture_t::SetUp();
        ASSERT_EQ(CreateDevice(nullptr, nullptr), 0);
        sim::clear_calls();
    }

    // The host's own transfers: every write, since no request is queued,
    // and the reads of the full 5000 ms (the engine polls with short ones).
    static std::vector<std::string> host_transfers() {
        std::vector<sim::call_t> host;
        for (sim::call_t& call : sim::calls({"usb_bulk_write", "usb_bulk_read"})) {
            if (call.function == "usb_bulk_write" || call.args.at(3) == 5000) {
                host.push_back(std::move(call));
            }
        }
        return sim_test::describe(host);
    }
};

TEST_P(BadArgumentTest, AnswersAtOnceAndQueuesOnlyWhatItShould) {
    const argument_case_t& c = GetParam();
    ASSERT_EQ(c.call(), c.expected);
    if (c.frames.empty()) {
        EXPECT_EQ(host_transfers(), c.transfers);
    }
    // Whatever the call queued goes out ahead of a request queued after it.
    ASSERT_EQ(SendCommand(marker_command, bytes, 2), 0);
    ASSERT_TRUE(sim::model().wait_for_frames(c.frames.size() + 1, 5s));
    std::vector<bytes_t> received;
    for (const sim::received_frame_t& frame : sim::model().frames()) {
        received.push_back(frame.bytes);
    }
    std::vector<bytes_t> expected = c.frames;
    expected.push_back(sim::make_frame(marker_command, bytes_t(bytes, bytes + 2)));
    EXPECT_EQ(received, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadArgumentTest, testing::ValuesIn(argument_cases), case_names::by_row);

}  // namespace
