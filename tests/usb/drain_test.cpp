// SPDX-License-Identifier: MIT
// CreateDevice empties the IN endpoint of what an earlier program left, so
// that none of it is taken for an answer of the new connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "sim/api_fixture.h"

namespace {

using case_names::PrintTo;

struct drain_case_t {
    std::string name;
    std::vector<sim::bytes_t> left;  // IN chunks waiting in the device
};

constexpr uint16_t old_command = 0x0007;

// A positive answer with no data, as a device gives one for each copy of a
// request.
sim::bytes_t short_answer() { return sim::make_response(old_command, 0x01); }

std::mutex completions_mutex;
std::condition_variable completed;
std::vector<uint16_t> completions;  // guarded by completions_mutex

void VELMO_CALL note_completion(uint16_t command, uint8_t, const uint8_t*, uint32_t) {
    {
        const std::lock_guard<std::mutex> lock(completions_mutex);
        completions.push_back(command);
    }
    completed.notify_all();
}

const std::vector<drain_case_t> drain_cases = {
    {"Nothing", {}},
    {"OneShortAnswer", {short_answer()}},
    // One per copy a busy device got from a program that retransmitted.
    {"TwentyFourShortAnswers", std::vector<sim::bytes_t>(24, short_answer())},
    {"TwoHundredShortAnswers", std::vector<sim::bytes_t>(200, short_answer())},
    // Longer than one read of the drain.
    {"OneLongTransfer", {sim::bytes_t(20000, 0x55)}},
};

class DrainTest : public sim_test::api_fixture_t, public testing::WithParamInterface<drain_case_t> {};

// Connects, queues 20 requests and expects each to complete with its own
// answer, none with one left behind.
void expect_own_answers() {
    completions.clear();
    ASSERT_EQ(CreateDevice(note_completion, nullptr), 0);
    std::vector<uint16_t> sent;
    for (uint16_t k = 0; k < 20; ++k) {
        sent.push_back(static_cast<uint16_t>(0x0100 + k));
        ASSERT_EQ(SendCommand(sent.back(), nullptr, 0), 0);
    }
    std::unique_lock<std::mutex> lock(completions_mutex);
    ASSERT_TRUE(
        completed.wait_for(lock, std::chrono::seconds(20), [&] { return completions.size() >= sent.size(); }))
        << completions.size() << " of " << sent.size() << " completed";
    EXPECT_EQ(completions, sent);
}

TEST_P(DrainTest, NoRequestTakesAnAnswerLeftBehind) {
    for (const sim::bytes_t& chunk : GetParam().left) {
        sim::model().inject_in(chunk);
    }
    expect_own_answers();
}

INSTANTIATE_TEST_SUITE_P(Cases, DrainTest, testing::ValuesIn(drain_cases), case_names::by_row);

class StreamingBacklogTest : public sim_test::api_fixture_t {};

// A device still sending old answers when the drain gives up after its
// second: the first request waits until the device has gone quiet. The
// model's clock runs at four times the real pace, and answer k is due 3k ms
// after the start on it, whenever it was queued: the answers come every
// 0.75 real milliseconds for 1.1 s (no gap longer than the drain's 1 ms
// reads), and stop well before the first request's hold ends.
TEST_F(StreamingBacklogTest, TheFirstRequestWaitsUntilTheDeviceIsQuiet) {
    const sim::time_point_t start = sim::steady_now();
    const auto model_now = [start] { return start + 4 * (sim::steady_now() - start); };
    sim::device_config_t config;
    config.model = std::make_shared<sim::device_model_t>(model_now);
    sim::configure({{config}});
    for (int k = 0; k < 1470; ++k) {
        const auto due = start + std::chrono::milliseconds(3 * k);
        const auto delay = std::chrono::ceil<std::chrono::milliseconds>(due - model_now());
        sim::model().inject_in(short_answer(), std::max(delay, std::chrono::milliseconds(0)));
    }
    expect_own_answers();
}

}  // namespace
