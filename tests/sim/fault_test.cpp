// SPDX-License-Identifier: MIT
// The simulated device's faults as its endpoints report them, the listener
// through which attachments learn that a pending transfer may finish, and
// the model under concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "sim/model/device_model.h"

namespace {

using case_names::PrintTo;

using namespace std::chrono_literals;
using sim::bytes_t;

const bytes_t request = sim::make_frame(0x0010, bytes_t{0x01});
const int request_size = static_cast<int>(request.size());

// One endpoint operation and what it must give: a value, or pending.
struct step_t {
    enum kind_t { out, in } kind;
    std::optional<int> expected;
};

step_t out_gives(std::optional<int> expected) { return {step_t::out, expected}; }
step_t in_gives(std::optional<int> expected) { return {step_t::in, expected}; }
constexpr std::nullopt_t pending = std::nullopt;

struct fault_case_t {
    std::string name;
    std::function<void(sim::device_model_t&)> arrange;
    std::vector<step_t> steps;
};

std::optional<int> run(sim::device_model_t& model, const step_t& step) {
    bytes_t buffer(64);
    const sim::transfer_result_t result =
        step.kind == step_t::out ? model.out(request) : model.take_in(buffer);
    return result.done ? std::optional<int>(result.value) : std::nullopt;
}

const std::vector<fault_case_t> fault_cases = {
    {"OutFailsCountedTimes",
     [](auto& m) { m.fail_out(sim::err_io, 2); },
     {out_gives(sim::err_io), out_gives(sim::err_io), out_gives(request_size)}},
    {"OutFailsAfterSkipping",
     [](auto& m) { m.fail_out(sim::err_io, 1, 2); },
     {out_gives(request_size), out_gives(request_size), out_gives(sim::err_io), out_gives(request_size)}},
    {"OutFailsForever", [](auto& m) { m.fail_out(-32); }, {out_gives(-32), out_gives(-32), out_gives(-32)}},
    {"OutFaultEndsWithCountZero",
     [](auto& m) {
         m.fail_out(-32);
         m.fail_out(-32, 0);
     },
     {out_gives(request_size)}},
    // The failed transfer delivered nothing, so nothing is answered.
    {"FailedOutIsNotAnswered",
     [](auto& m) { m.fail_out(sim::err_io, 1); },
     {out_gives(sim::err_io), in_gives(pending), out_gives(request_size), in_gives(request_size)}},
    {"InFailsWithoutTakingData",
     [](auto& m) {
         m.inject_in({0x42});
         m.fail_in(-75, 1);
     },
     {in_gives(-75), in_gives(1), in_gives(pending)}},
    // Only transfers that end are counted, not a read that found nothing.
    {"InSkipsOnlyDeliveredTransfers",
     [](auto& m) { m.fail_in(sim::err_io, 1, 1); },
     {in_gives(pending), in_gives(pending), out_gives(request_size), in_gives(request_size),
      in_gives(sim::err_io), in_gives(pending)}},
    {"InFailsWithNothingQueued",
     [](auto& m) { m.fail_in(sim::err_io, 1); },
     {in_gives(sim::err_io), in_gives(pending)}},
    {"StalledOutIsPendingAndFrameLess",
     [](auto& m) { m.stall_out(true); },
     {out_gives(pending), in_gives(pending), out_gives(pending)}},
    {"UnpluggedFailsEverythingAlthoughDataWaits",
     [](auto& m) {
         m.inject_in({0x42});
         m.unplug();
     },
     {in_gives(sim::err_no_device), out_gives(sim::err_no_device), in_gives(sim::err_no_device)}},
};

class FaultTest : public testing::TestWithParam<fault_case_t> {};

TEST_P(FaultTest, EndpointsReportIt) {
    sim::device_model_t model;
    GetParam().arrange(model);
    for (size_t i = 0; i < GetParam().steps.size(); ++i) {
        EXPECT_EQ(run(model, GetParam().steps[i]), GetParam().steps[i].expected) << "step " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultTest, testing::ValuesIn(fault_cases), case_names::by_row);

TEST(StallTest, EndsWhenTheDeviceReadsAgain) {
    sim::device_model_t model;
    model.stall_out(true);
    ASSERT_FALSE(model.out(request).done);
    model.stall_out(false);
    EXPECT_EQ(model.out(request).value, request_size);
    EXPECT_EQ(model.frame_count(), 1U);
}

// Everything that may let a waiting transfer finish calls the listener, and
// it is called with no lock of the model held: it may call the model back.
TEST(ListenerTest, FiresOnEveryChangeAndMayCallTheModel) {
    sim::device_model_t model;
    std::vector<size_t> queued_when_called;
    model.set_listener([&] { queued_when_called.push_back(model.in_queued()); });

    model.out(request);  // answered
    model.push_policy(sim::policy_t::silence());
    model.out(request);  // not answered: nothing to wake for
    model.inject_in({0x01}, 20ms);
    model.stall_out(false);
    model.fail_in(sim::err_io, 1);
    model.fail_out(sim::err_io, 1);
    model.unplug();

    EXPECT_EQ(queued_when_called, (std::vector<size_t>{1, 2, 2, 2, 2, 2}));
}

TEST(WaitForFramesTest, GivesUpAtTheDeadline) {
    sim::device_model_t model;
    model.out(request);
    EXPECT_TRUE(model.wait_for_frames(1, 0ms));
    EXPECT_FALSE(model.wait_for_frames(2, 5ms));
}

// Writers and a reader at once, as the engine and host threads use it; the
// sanitizer builds make this a race detector.
TEST(SimConcurrencyTest, WritersAndReaderLoseNothing) {
    constexpr int writers = 4;
    constexpr int frames_each = 200;
    constexpr size_t total = writers * frames_each;
    sim::device_model_t model;
    std::atomic<size_t> answers{0};
    std::thread reader([&] {
        bytes_t buffer(64);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (answers.load() < total && std::chrono::steady_clock::now() < deadline) {
            if (model.take_in(buffer).done) {
                ++answers;
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&model, w] {
            const bytes_t frame =
                sim::make_frame(static_cast<uint16_t>(w), bytes_t(17, static_cast<uint8_t>(w)));
            for (int i = 0; i < frames_each; ++i) {
                model.out(frame);
                model.out(bytes_t(5, 0));
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    reader.join();
    EXPECT_EQ(answers.load(), total);
    std::vector<int> per_writer(writers, 0);
    for (const sim::received_frame_t& frame : model.frames()) {
        EXPECT_TRUE(frame.checksum_ok);
        ++per_writer.at(frame.command);
    }
    EXPECT_EQ(per_writer, std::vector<int>(writers, frames_each));
}

}  // namespace
