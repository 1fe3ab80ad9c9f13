// SPDX-License-Identifier: MIT
// The device stream reports each change of failure code once per direction
// and never passes a failure up as a result. The stream is built over a
// scripted device, which a step may unplug; the host's error callback
// records its calls.
#include "io/read_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "usb/device.h"
#include "velmo_usb.h"

namespace velmo {
namespace {

using case_names::PrintTo;

using report_t = std::pair<int32_t, int32_t>;  // direction, code

// The callback is a plain function pointer, so its record is file-wide.
std::vector<report_t> reports;

void VELMO_CALL record_report(int32_t direction, int32_t code) { reports.emplace_back(direction, code); }

// Answers from its script while plugged; unplugged, it answers every
// transfer ERR_NO_DEVICE without consuming the script, as a device whose
// connection is gone does.
class scripted_device_t final : public idevice_t {
public:
    std::deque<int32_t> results;
    bool plugged = true;
    int calls = 0;
    int32_t last_length = -1;
    int32_t last_timeout = -1;

    void close() override {}
    int32_t open() override { return 0; }
    int32_t write(const uint8_t*, int32_t length) override { return next(length); }
    int32_t read(uint8_t*, int32_t length) override { return next(length); }
    int32_t read_within(uint8_t*, int32_t length, int32_t timeout_ms) override {
        last_timeout = timeout_ms;
        return next(length);
    }

private:
    int32_t next(int32_t length) {
        if (!plugged) {
            return ERR_NO_DEVICE;
        }
        ++calls;
        last_length = length;
        const int32_t result = results.front();
        results.pop_front();
        return result;
    }
};

enum class op_t { read, write, read_within };

// Failure codes as libusb 0.1 on Linux passes them: negated errno values.
constexpr int32_t io_error = -5;     // EIO
constexpr int32_t pipe_error = -32;  // EPIPE
constexpr int32_t no_report = 0;

struct step_t {
    op_t op;
    bool connected;
    int32_t device_result;  // ignored when not connected
    uint32_t expected;
    int32_t reported;  // the code reported for this step's direction, or no_report
};

step_t read_step(int32_t result, uint32_t expected, int32_t reported) {
    return {op_t::read, true, result, expected, reported};
}
step_t write_step(int32_t result, uint32_t expected, int32_t reported) {
    return {op_t::write, true, result, expected, reported};
}
step_t within_step(int32_t result, uint32_t expected, int32_t reported) {
    return {op_t::read_within, true, result, expected, reported};
}
step_t unplugged(op_t op, int32_t reported) { return {op, false, 0, 0, reported}; }

struct sequence_t {
    std::string name;
    std::vector<step_t> steps;
};

const std::vector<sequence_t> sequences = {
    {"OneReportPerChangeOfCode",
     {read_step(io_error, 0, io_error), read_step(io_error, 0, no_report), read_step(12, 12, no_report),
      read_step(io_error, 0, no_report), read_step(pipe_error, 0, pipe_error),
      read_step(io_error, 0, io_error)}},
    {"DirectionsRememberedApart",
     {read_step(io_error, 0, io_error), write_step(io_error, 0, io_error), write_step(io_error, 0, no_report),
      read_step(io_error, 0, no_report), write_step(pipe_error, 0, pipe_error),
      read_step(io_error, 0, no_report), write_step(64, 64, no_report)}},
    {"DeviceResultZeroIsNoFailure",
     {read_step(0, 0, no_report), write_step(0, 0, no_report), read_step(io_error, 0, io_error),
      read_step(0, 0, no_report), read_step(io_error, 0, no_report)}},
    {"NoDeviceReportedOncePerDirection",
     {unplugged(op_t::read, ERR_NO_DEVICE), unplugged(op_t::read, no_report),
      unplugged(op_t::write, ERR_NO_DEVICE), unplugged(op_t::write, no_report),
      unplugged(op_t::read_within, no_report)}},
    {"DeviceNotOpenAfterNoDevice",
     {unplugged(op_t::write, ERR_NO_DEVICE), write_step(ERR_DEVICE_NOT_OPEN, 0, ERR_DEVICE_NOT_OPEN),
      unplugged(op_t::write, ERR_NO_DEVICE)}},
    // A read that may only wait briefly times out whenever nothing came:
    // that is no failure and must neither be reported nor be remembered.
    {"TimeOutOfAShortReadIsNothingArrived",
     {within_step(device_timed_out, 0, no_report), within_step(io_error, 0, io_error),
      within_step(device_timed_out, 0, no_report), within_step(io_error, 0, no_report),
      within_step(7, 7, no_report), unplugged(op_t::read_within, ERR_NO_DEVICE)}},
    // A full-length read that times out is a libusb failure like any other.
    {"TimeOutOfAPlainReadIsReported",
     {read_step(device_timed_out, 0, device_timed_out), read_step(device_timed_out, 0, no_report)}},
};

class DeviceStreamTest : public testing::Test {
protected:
    void SetUp() override { reports.clear(); }
    void TearDown() override { reports.clear(); }

    uint32_t run(const step_t& step) {
        device_.plugged = step.connected;
        if (step.connected) {
            device_.results.push_back(step.device_result);
        }
        switch (step.op) {
            case op_t::read:
                return stream_.read(buffer_, sizeof buffer_);
            case op_t::write:
                return stream_.write(buffer_, sizeof buffer_);
            case op_t::read_within:
                return stream_.read_within(buffer_, sizeof buffer_, 3);
        }
        return 0;
    }

    scripted_device_t device_;
    velmo_read_stream_t stream_{device_, record_report};
    uint8_t buffer_[64] = {};
};

class DeviceStreamSequenceTest : public DeviceStreamTest, public testing::WithParamInterface<sequence_t> {};

TEST_P(DeviceStreamSequenceTest, ReportsEachChangeOnce) {
    for (size_t i = 0; i < GetParam().steps.size(); ++i) {
        const step_t& step = GetParam().steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        const int device_calls = device_.calls;
        reports.clear();

        EXPECT_EQ(run(step), step.expected);

        EXPECT_EQ(device_.calls, device_calls + (step.connected ? 1 : 0));
        if (step.reported == no_report) {
            EXPECT_TRUE(reports.empty());
        } else {
            const int32_t direction = step.op == op_t::write ? 0 : 1;
            EXPECT_EQ(reports, std::vector<report_t>{report_t(direction, step.reported)});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, DeviceStreamSequenceTest, testing::ValuesIn(sequences),
                         case_names::by_row);

TEST_F(DeviceStreamTest, HandsBufferLengthAndTimeOutToTheDevice) {
    device_.results = {5, 5};
    EXPECT_EQ(stream_.read(buffer_, 40), 5U);
    EXPECT_EQ(device_.last_length, 40);
    EXPECT_EQ(stream_.read_within(buffer_, 33, 250), 5U);
    EXPECT_EQ(device_.last_length, 33);
    EXPECT_EQ(device_.last_timeout, 250);
}

struct status_case_t {
    std::string name;
    int32_t write_error;  // 0: no write made
    int32_t read_error;   // 0: no read made
    int32_t expected;
};

const std::vector<status_case_t> status_cases = {
    {"Fresh", 0, 0, 0},
    {"BothHalves", ERR_NO_DEVICE, ERR_DEVICE_NOT_OPEN, (105 << 16) | 100},
    {"ReadOnly", 0, pipe_error, 32},
    {"WriteOnly", io_error, 0, 5 << 16},
};

class DeviceStreamStatusTest : public DeviceStreamTest, public testing::WithParamInterface<status_case_t> {};

TEST_P(DeviceStreamStatusTest, LastErrorsNegatedInTwoHalves) {
    const status_case_t& c = GetParam();
    if (c.write_error != 0) {
        device_.results.push_back(c.write_error);
        stream_.write(buffer_, sizeof buffer_);
    }
    if (c.read_error != 0) {
        device_.results.push_back(c.read_error);
        stream_.read(buffer_, sizeof buffer_);
    }
    EXPECT_EQ(stream_.status(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(States, DeviceStreamStatusTest, testing::ValuesIn(status_cases), case_names::by_row);

}  // namespace
}  // namespace velmo
