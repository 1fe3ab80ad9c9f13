// SPDX-License-Identifier: MIT
// Ending a connection through the shipped library's exports, under traffic
// and from inside the callbacks that the connection's own thread runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>

#include "case_name.h"
#include "protocol/engine/api_log_fixture.h"
#include "protocol/engine/callback_log.h"
#include "sim/libusb01/control.h"
#include "velmo_usb.h"

namespace velmo::engine_test {
namespace {

using case_names::PrintTo;

using std::chrono::milliseconds;

// Longer than any engine read waits while an answer is awaited, so a
// receive thread left running would be seen finishing its transfer.
constexpr auto after_destroy_window = milliseconds(700);

// Runs call on a thread of its own. A call that does not return within
// patience is a deadlock: nothing sane can follow it in this process.
template <class Call>
void returns_in_time(const char* what, Call call) {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    std::thread runner([&] {
        call();
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        done_changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!done_changed.wait_for(lock, patience, [&] { return done; })) {
            std::fprintf(stderr, "%s did not return: deadlock\n", what);
            std::abort();
        }
    }
    runner.join();
}

class LifecycleTest : public api_log_fixture_t {
protected:
    static sim::device_model_t& device() { return sim::model(); }
    static int32_t connect() { return CreateDevice(callback_log_t::response, callback_log_t::error); }
};

// ---- DestroyDevice under traffic ----

struct traffic_case_t {
    const char* name;
    sim::policy_t answer;
    size_t answers_before_destroy;
};

class DestroyUnderTrafficTest : public LifecycleTest, public testing::WithParamInterface<traffic_case_t> {
protected:
    // Calls are recorded as they return: a bulk transfer recorded after the
    // interface was released was still running when the device closed.
    static bool transfer_ended_after_release() {
        bool released = false;
        for (const sim::call_t& call :
             sim::calls({"usb_release_interface", "usb_bulk_read", "usb_bulk_write"})) {
            if (call.function == "usb_release_interface") {
                released = true;
            } else if (released) {
                return true;
            }
        }
        return false;
    }
};

TEST_P(DestroyUnderTrafficTest, ReturnsAndNoCallbackFollows) {
    constexpr int requests = 200;
    device().set_default_policy(GetParam().answer);
    ASSERT_EQ(connect(), 0);
    for (int k = 0; k < requests; ++k) {
        ASSERT_EQ(SendCommand(0x0A00 + k, nullptr, 0), 0);
    }
    ASSERT_TRUE(log().await_responses(GetParam().answers_before_destroy));
    ASSERT_TRUE(sim::model().wait_for_frames(1, patience));

    returns_in_time("DestroyDevice", [] { DestroyDevice(); });
    const size_t responses = log().responses().size();
    const size_t errors = log().errors().size();
    EXPECT_EQ(SendCommand(0x0B00, nullptr, 0), ERR_NO_DEVICE);
    EXPECT_FALSE(eventually([&] { return log().responses().size() != responses; }, after_destroy_window))
        << "a response callback after DestroyDevice returned";
    EXPECT_EQ(log().errors().size(), errors) << "an error callback after DestroyDevice returned";
    EXPECT_FALSE(transfer_ended_after_release()) << "the engine still used the device after it was closed";
    EXPECT_LT(responses, static_cast<size_t>(requests)) << "the queue was not dropped";

    std::set<std::thread::id> threads;
    for (const response_t& response : log().responses()) {
        threads.insert(response.thread);
    }
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0U) << "a callback ran on the host's thread";
    EXPECT_LE(threads.size(), 1U) << "callbacks ran on more than the receive thread";
}

INSTANTIATE_TEST_SUITE_P(Devices, DestroyUnderTrafficTest,
                         testing::Values(traffic_case_t{"Answering",
                                                        sim::policy_t::positive().after(milliseconds(2)), 5},
                                         traffic_case_t{"Silent", sim::policy_t::silence(), 0}),
                         case_names::by_row);

// ---- DestroyDevice of an idle connection ----

// Once the device has been polled twice with nothing queued, the transmit
// loop waits for a push without a time limit and the receive loop for a
// frame: stopping must wake both.
TEST_F(LifecycleTest, DestroyOfAnIdleConnectionReturns) {
    ASSERT_EQ(connect(), 0);
    ASSERT_EQ(SendCommand(0x0D01, nullptr, 0), 0);
    ASSERT_TRUE(log().await_responses(1));
    const size_t polls = sim::calls({"usb_bulk_read"}).size();
    ASSERT_TRUE(eventually([&] { return sim::calls({"usb_bulk_read"}).size() >= polls + 2; }));
    returns_in_time("DestroyDevice", [] { DestroyDevice(); });
    EXPECT_EQ(SendCommand(0x0D02, nullptr, 0), ERR_NO_DEVICE);
}

// ---- CreateDevice and DestroyDevice from inside a callback ----

struct reentry_case_t {
    const char* name;
    bool from_error_callback;
};

class ReentryTest : public LifecycleTest, public testing::WithParamInterface<reentry_case_t> {
protected:
    // Run once, from whichever callback the case names.
    void reenter() {
        if (!reentered_.exchange(true)) {
            create_result_ = connect();
            DestroyDevice();
            reentry_done_ = true;
        }
    }

    std::atomic<bool> reentered_{false};
    std::atomic<bool> reentry_done_{false};
    std::atomic<int32_t> create_result_{0};
};

TEST_P(ReentryTest, CreateAndDestroyFromACallbackChangeNothing) {
    if (GetParam().from_error_callback) {
        for (int k = 0; k < 3; ++k) {
            device().push_policy(sim::policy_t::negative());
        }
        log().on_each_error([this](const error_t&) { reenter(); });
    } else {
        log().on_each_response([this](const response_t&) { reenter(); });
    }
    ASSERT_EQ(connect(), 0);
    ASSERT_EQ(SendCommand(0x0C01, nullptr, 0), 0);
    ASSERT_TRUE(eventually([this] { return reentry_done_.load(); })) << "the callback did not come back";
    EXPECT_EQ(create_result_.load(), ERR_CANNOT_START);

    // The connection is the one opened first, and it still serves requests.
    ASSERT_EQ(SendCommand(0x0C02, nullptr, 0), 0);
    const size_t answered = GetParam().from_error_callback ? 1 : 2;
    ASSERT_TRUE(log().await_responses(answered));
    EXPECT_EQ(log().responses().back().command, 0x0C02);
    EXPECT_EQ(sim::calls({"usb_open"}).size(), 1U);
    EXPECT_TRUE(sim::calls({"usb_close", "usb_release_interface"}).empty());

    returns_in_time("DestroyDevice", [] { DestroyDevice(); });
    EXPECT_EQ(sim::calls({"usb_close"}).size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Callbacks, ReentryTest,
                         testing::Values(reentry_case_t{"FromResponseCallback", false},
                                         reentry_case_t{"FromErrorCallback", true}),
                         case_names::by_row);

}  // namespace
}  // namespace velmo::engine_test
