// SPDX-License-Identifier: MIT
// Inside the callbacks, which run on the engine's receive thread: SetData
// and GetData reach the device and return their results, an exception the
// host throws goes no further, and the engine serves requests as before
// once the callback has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "case_name.h"
#include "protocol/engine/api_log_fixture.h"
#include "protocol/engine/callback_log.h"
#include "sim/libusb01/control.h"
#include "velmo_usb.h"

namespace velmo::engine_test {
namespace {

using case_names::PrintTo;
using bytes_t = std::vector<uint8_t>;

const bytes_t raw_out = [] {
    bytes_t bytes(33);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(0x40 + i);
    }
    return bytes;
}();
const bytes_t raw_in = {0xA1, 0xA2, 0xA3};

struct io_case_t {
    std::string name;
    // Sets the device up so that the callback comes, and starts it off.
    std::function<void(sim::device_model_t&)> provoke;
    bool in_error_callback;
};

const std::vector<io_case_t> io_cases = {
    {"ResponseCallback", [](sim::device_model_t&) { ASSERT_EQ(SendCommand(0x0D01, nullptr, 0), 0); }, false},
    {"ErrorCallbackOfARejectedRequest",
     [](sim::device_model_t& device) {
         for (int k = 0; k < 3; ++k) {
             device.push_policy(sim::policy_t::negative());
         }
         ASSERT_EQ(SendCommand(0x0D01, nullptr, 0), 0);
     },
     true},
    {"ErrorCallbackOfAFailedRead", [](sim::device_model_t& device) { device.fail_in(sim::err_io, 1); }, true},
};

class CallbackIoTest : public api_log_fixture_t, public testing::WithParamInterface<io_case_t> {
protected:
    // Runs once, inside the callback: raw out, raw in.
    void transfer() {
        if (transferred_.exchange(true)) {
            return;
        }
        sim::clear_calls();
        set_result_ = SetData(raw_out.data(), static_cast<int32_t>(raw_out.size()));
        sim::model().inject_in(raw_in);
        uint8_t buffer[64] = {};
        get_result_ = GetData(buffer, sizeof buffer);
        received_.assign(buffer, buffer + (get_result_ > 0 ? get_result_.load() : 0));
        writes_ = sim::calls({"usb_bulk_write"});
        done_ = true;
    }

    std::atomic<bool> transferred_{false};
    std::atomic<bool> done_{false};
    std::atomic<int32_t> set_result_{0};
    std::atomic<int32_t> get_result_{0};
    // Written inside the callback before done_, read after it.
    bytes_t received_;
    std::vector<sim::call_t> writes_;
};

TEST_P(CallbackIoTest, SetDataAndGetDataWorkThere) {
    const io_case_t& c = GetParam();
    if (c.in_error_callback) {
        log().on_each_error([this](const error_t&) { transfer(); });
    } else {
        log().on_each_response([this](const response_t&) { transfer(); });
    }
    ASSERT_EQ(CreateDevice(callback_log_t::response, callback_log_t::error), 0);
    c.provoke(sim::model());
    ASSERT_TRUE(eventually([this] { return done_.load(); })) << "the callback did not come back";

    EXPECT_EQ(set_result_.load(), static_cast<int32_t>(raw_out.size()));
    ASSERT_EQ(writes_.size(), 2U) << "the data and its fill to 64 bytes";
    EXPECT_EQ(writes_[0].bytes, raw_out);
    EXPECT_EQ(writes_[1].bytes, bytes_t(31, 0));
    EXPECT_EQ(get_result_.load(), static_cast<int32_t>(raw_in.size()));
    EXPECT_EQ(received_, raw_in);

    // The engine goes on serving requests.
    const size_t answered = log().responses().size();
    ASSERT_EQ(SendCommand(0x0D02, nullptr, 0), 0);
    ASSERT_TRUE(log().await_responses(answered + 1));
    EXPECT_EQ(log().responses().back().command, 0x0D02);
}

// A host written in C++ may throw from a callback: the exception must not
// unwind through the receive thread, which would end the process.
TEST_P(CallbackIoTest, AnExceptionThrownThereIsDropped) {
#if defined(_WIN32)
    GTEST_SKIP() << "velmo_usb.dll has a C++ runtime of its own, which cannot catch the host's exceptions";
#endif
    const io_case_t& c = GetParam();
    const auto throw_once = [this] {
        if (!transferred_.exchange(true)) {
            done_ = true;
            throw std::runtime_error("thrown by the host");
        }
    };
    if (c.in_error_callback) {
        log().on_each_error([throw_once](const error_t&) { throw_once(); });
    } else {
        log().on_each_response([throw_once](const response_t&) { throw_once(); });
    }
    ASSERT_EQ(CreateDevice(callback_log_t::response, callback_log_t::error), 0);
    c.provoke(sim::model());
    ASSERT_TRUE(eventually([this] { return done_.load(); })) << "the callback did not come";

    const size_t answered = log().responses().size();
    ASSERT_EQ(SendCommand(0x0D02, nullptr, 0), 0);
    ASSERT_TRUE(log().await_responses(answered + 1));
    EXPECT_EQ(log().responses().back().command, 0x0D02);
}

// A host that answers a rejection by sending again, from the error callback
// or from any thread once it knows, must not see that request dropped with
// the ones that failed.
using RejectionTest = api_log_fixture_t;

TEST_F(RejectionTest, ARequestQueuedFromTheErrorCallbackIsSent) {
    log().on_each_error([](const error_t&) { EXPECT_EQ(SendCommand(0x0D02, nullptr, 0), 0); });
    for (int k = 0; k < 3; ++k) {
        sim::model().push_policy(sim::policy_t::negative());
    }
    ASSERT_EQ(CreateDevice(callback_log_t::response, callback_log_t::error), 0);
    ASSERT_EQ(SendCommand(0x0D01, nullptr, 0), 0);
    ASSERT_TRUE(log().await_responses(1)) << "the request queued on the rejection was dropped";
    EXPECT_EQ(log().responses().back().command, 0x0D02);
}

INSTANTIATE_TEST_SUITE_P(Callbacks, CallbackIoTest, testing::ValuesIn(io_cases), case_names::by_row);

}  // namespace
}  // namespace velmo::engine_test
