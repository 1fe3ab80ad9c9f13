// SPDX-License-Identifier: MIT
// SetData and GetData as transfers on the wire: the zero fill to a multiple
// of 32, which result the host gets, and what the error callback does not
// hear about.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "sim/api_fixture.h"
#include "sim/call_text.h"

namespace {

using case_names::PrintTo;

using sim::bytes_t;

// Error callbacks by direction: 0 write, 1 read. The engine's own reads
// may fail too (an unplugged device), so each test looks at its direction.
std::atomic<int> error_calls[2];
void VELMO_CALL count_error(int32_t direction, int32_t) { ++error_calls[direction == 0 ? 0 : 1]; }

bytes_t pattern(size_t size) {
    bytes_t bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(0x80 | i);
    }
    return bytes;
}

class transfer_test : public sim_test::api_fixture_t {
protected:
    void SetUp() override {
        api_fixture_t::SetUp();
        error_calls[0] = 0;
        error_calls[1] = 0;
        // Before the engine starts: a poll already waiting would not see it.
        sim::set_in_read_floor(read_floor_ms);
        ASSERT_EQ(CreateDevice(nullptr, count_error), 0);
        sim::clear_calls();
    }

    int read_floor_ms = 0;
};

struct write_case_t {
    std::string name;
    int32_t length;
    std::function<void(sim::device_model_t&)> arrange;
    int32_t expected;
    std::vector<std::string> writes;
};

const auto as_is = [](sim::device_model_t&) {};

const std::vector<write_case_t> write_cases = {
    {"Empty", 0, as_is, 0, {"usb_bulk_write(h1,3,0,5000)=0"}},
    {"One", 1, as_is, 1, {"usb_bulk_write(h1,3,1,5000)=1", "usb_bulk_write(h1,3,31,5000)=31"}},
    {"ThirtyOne", 31, as_is, 31, {"usb_bulk_write(h1,3,31,5000)=31", "usb_bulk_write(h1,3,1,5000)=1"}},
    {"ThirtyTwo", 32, as_is, 32, {"usb_bulk_write(h1,3,32,5000)=32"}},
    {"ThirtyThree", 33, as_is, 33, {"usb_bulk_write(h1,3,33,5000)=33", "usb_bulk_write(h1,3,31,5000)=31"}},
    {"SixtyFour", 64, as_is, 64, {"usb_bulk_write(h1,3,64,5000)=64"}},
    {"FailedDataTransferStillFilled",
     40,
     [](auto& m) { m.fail_out(sim::err_io, 1); },
     sim::err_io,
     {"usb_bulk_write(h1,3,40,5000)=-5", "usb_bulk_write(h1,3,24,5000)=24"}},
    {"FailedFillDoesNotChangeTheResult",
     33,
     [](auto& m) { m.fail_out(-32, 1, 1); },
     33,
     {"usb_bulk_write(h1,3,33,5000)=33", "usb_bulk_write(h1,3,31,5000)=-32"}},
    // The fill would wait out a second time-out behind the same refusal.
    {"TimedOutDataTransferNotFilled",
     40,
     [](auto& m) { m.stall_out(true); },
     sim::err_timed_out,
     {"usb_bulk_write(h1,3,40,5000)=" + std::to_string(sim::err_timed_out)}},
    {"UnpluggedBothFail",
     33,
     [](auto& m) { m.unplug(); },
     sim::err_no_device,
     {"usb_bulk_write(h1,3,33,5000)=-19", "usb_bulk_write(h1,3,31,5000)=-19"}},
};

class WriteTest : public transfer_test, public testing::WithParamInterface<write_case_t> {};

TEST_P(WriteTest, FillsToThirtyTwoAndReturnsTheDataTransfer) {
    const write_case_t& c = GetParam();
    c.arrange(sim::model());
    const bytes_t data = pattern(static_cast<size_t>(c.length));
    EXPECT_EQ(SetData(data.data(), c.length), c.expected);

    const auto writes = sim::calls({"usb_bulk_write"});
    EXPECT_EQ(sim_test::describe(writes), c.writes);
    ASSERT_EQ(writes.size(), c.writes.size());
    EXPECT_EQ(writes[0].bytes, data);
    if (writes.size() == 2) {
        EXPECT_EQ(writes[1].bytes, bytes_t(writes[1].bytes.size(), 0));
    }
    EXPECT_EQ(error_calls[0].load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteTest, testing::ValuesIn(write_cases), case_names::by_row);

// The engine's receive thread polls the same endpoint; the floor keeps its
// short reads away from the bytes meant for GetData's 5000 ms read.
class ReadTest : public transfer_test {
protected:
    ReadTest() { read_floor_ms = 5000; }

    std::vector<std::string> host_reads() {
        std::vector<sim::call_t> reads;
        for (sim::call_t& call : sim::calls({"usb_bulk_read"})) {
            if (call.args.at(3) == 5000) {
                reads.push_back(std::move(call));
            }
        }
        return sim_test::describe(reads);
    }
};

TEST_F(ReadTest, ReturnsOneInTransferOfTheDevice) {
    sim::model().inject_in({0x11, 0x22, 0x33});
    sim::model().inject_in({0x44});
    uint8_t buffer[64] = {};
    ASSERT_EQ(GetData(buffer, sizeof buffer), 3);
    EXPECT_EQ(bytes_t(buffer, buffer + 3), (bytes_t{0x11, 0x22, 0x33}));
    EXPECT_EQ(host_reads(), std::vector<std::string>{"usb_bulk_read(h1,129,64,5000)=3"});
}

TEST_F(ReadTest, PassesTheFailureCodeWithoutTheErrorCallback) {
    sim::model().fail_in(-75, 1);
    uint8_t buffer[8];
    EXPECT_EQ(GetData(buffer, sizeof buffer), -75);
    EXPECT_EQ(error_calls[1].load(), 0);
}

// Takes the full 5000 ms of a device transfer.
TEST_F(ReadTest, TimesOutWhenTheDeviceSendsNothing) {
    uint8_t buffer[8];
    EXPECT_EQ(GetData(buffer, sizeof buffer), sim::err_timed_out);
    std::string timed_out = "usb_bulk_read(h1,129,8,5000)=";
    timed_out += std::to_string(sim::err_timed_out);
    EXPECT_EQ(host_reads(), std::vector<std::string>{timed_out});
    EXPECT_EQ(error_calls[1].load(), 0);
}

}  // namespace
