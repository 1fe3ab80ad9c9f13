// SPDX-License-Identifier: MIT
// What the simulated device sends back: the IN transfers each policy makes
// of a request, the order in which queued policies are used, delays on the
// model's clock, the tokens it echoes, and how IN chunks are handed out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "sim/model/device_model.h"

namespace {

using case_names::PrintTo;

using namespace std::chrono_literals;
using sim::bytes_t;
using sim::policy_t;

// Sends requests to a device model through out() and reads what comes back through take_in(),
// comparing whole transfers in the order they left. drain() stops at the first read that is not
// done, so it shows what is ready at that moment and nothing that is still delayed. The tests of
// delays give the model a clock that reads a local variable, so time moves only when the test adds
// to it and nothing has to sleep.
const bytes_t request_0010 = {0x1B, 0xFD, 0x03, 0x00, 0x00, 0x00, 0x10, 0x00, 0x01, 0x1E, 0xDF};

// Every IN transfer that is ready now, each read into a roomy buffer.
std::vector<bytes_t> drain(sim::device_model_t& model) {
    std::vector<bytes_t> chunks;
    bytes_t buffer(4096);
    for (;;) {
        const sim::transfer_result_t result = model.take_in(buffer);
        // An empty chunk also comes back done, with value 0, and is kept as an empty vector; only
        // a read that found nothing ends the loop.
        if (!result.done) {
            return chunks;
        }
        EXPECT_GE(result.value, 0);
        chunks.emplace_back(buffer.begin(), buffer.begin() + result.value);
    }
}

struct answer_case_t {
    std::string name;
    policy_t policy;
    std::vector<bytes_t> expected;
};

// Flips every bit of the last byte, so the result is sure to differ from the right checksum: 0xDF
// becomes 0x20. The frame is a copy, so the caller's stays whole; it must not be empty.
bytes_t with_broken_checksum(bytes_t frame) {
    frame.back() ^= 0xFF;
    return frame;
}

// request_0010's token, low byte first, ahead of data.
bytes_t token_then(bytes_t data) {
    const sim::token_t token = sim::token_of(request_0010);
    bytes_t bytes;
    for (size_t i = 0; i < sim::token_size; ++i) {
        // The cast keeps the low eight bits of what the shift leaves, so i = 0 gives bits 0 to 7
        // and i = 1 bits 8 to 15. A token 0xCBF29CE484222325 would go out as 25 23 22 84 and so
        // on.
        bytes.push_back(static_cast<uint8_t>(token >> (8 * i)));
    }
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// Built at start-up from request_0010, which must stay defined above it: objects of one source
// file are initialised in the order they are defined.
const std::vector<answer_case_t> answer_cases = {
    // Written out: the positive answer is the request's own command word
    // with status 0x01, exactly the host's known frame for 0x0010.
    {"PositiveEchoesCommand", policy_t::positive(), {request_0010}},
    {"PositiveWithStatusCommandAndData",
     policy_t::positive({0xAA, 0xBB}, 0x03).with_command(0x0A0B),
     {sim::make_frame(0x0A0B, bytes_t{0x03, 0xAA, 0xBB})}},
    {"NegativeClearsStatusBit0", policy_t::negative(0x02), {sim::make_response(0x0010, 0x02)}},
    {"BadChecksum", policy_t::bad_checksum(), {with_broken_checksum(request_0010)}},
    {"Silence", policy_t::silence(), {}},
    {"RawChunksVerbatim",
     policy_t::raw({{0x1B}, {0xFD, 0x00}, {}, {0x42}}),
     {{0x1B}, {0xFD, 0x00}, {}, {0x42}}},
    {"PositiveEchoesTheToken",
     policy_t::positive({0xAA}).with_token(),
     {sim::make_response(0x0010, 0x01, token_then({0xAA}))}},
    {"NegativeEchoesTheToken",
     policy_t::negative(0x04).with_token(),
     {sim::make_response(0x0010, 0x04, token_then({}))}},
    {"BadChecksumEchoesTheToken",
     policy_t::bad_checksum().with_token(),
     {with_broken_checksum(sim::make_response(0x0010, 0x01, token_then({})))}},
    {"TimedReplyChunksInOrder",
     policy_t::timed_reply([](const sim::received_frame_t& request) {
         // No delay is given, so both chunks are ready at once and the row tests their order
         // alone.
         return std::vector<sim::timed_chunk_t>{{{0x01}}, {request.bytes}};
     }),
     {{0x01}, request_0010}},
    {"ReplySeesTheRequest",
     policy_t::reply([](const sim::received_frame_t& request) {
         // The command is cut to its low byte, so 0x0010 gives the single byte 0x10 expected
         // first.
         return std::vector<bytes_t>{{static_cast<uint8_t>(request.command)}, request.bytes};
     }),
     {{0x10}, request_0010}},
};

class AnswerTest : public testing::TestWithParam<answer_case_t> {};

TEST_P(AnswerTest, SendsExactlyTheseInTransfers) {
    sim::device_model_t model;
    // The model makes its answer while it takes the request, so the policy has to be queued before
    // out().
    model.push_policy(GetParam().policy);
    model.out(request_0010);
    EXPECT_EQ(drain(model), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Policies, AnswerTest, testing::ValuesIn(answer_cases), case_names::by_row);

TEST(AnswerOrderTest, QueuedPoliciesFirstThenTheDefault) {
    sim::device_model_t model;
    model.push_policy(policy_t::negative());
    model.push_policy(policy_t::silence());
    model.set_default_policy(policy_t::positive({0x07}));
    const bytes_t request = sim::make_frame(0x0001, {});
    std::vector<bytes_t> answers;
    // Four requests meet two queued policies: the first is answered with status 0x00, the second
    // gets nothing, and the third and fourth fall to the default. That leaves three answers.
    for (int i = 0; i < 4; ++i) {
        model.out(request);
        const auto chunks = drain(model);
        answers.insert(answers.end(), chunks.begin(), chunks.end());
    }
    const std::vector<bytes_t> expected = {sim::make_response(0x0001, 0x00),
                                           sim::make_response(0x0001, 0x01, {{0x07}}),
                                           sim::make_response(0x0001, 0x01, {{0x07}})};
    EXPECT_EQ(answers, expected);
}

TEST(AnswerDelayTest, ReadyOnlyWhenTheModelClockSaysSo) {
    auto now = sim::time_point_t{} + 1s;
    // The lambda holds now by reference, so adding to now moves the model's clock. It is declared
    // before the model and so outlives it.
    sim::device_model_t model([&] { return now; });
    model.push_policy(policy_t::positive().after(50ms));
    model.out(request_0010);
    model.inject_in({0x99});  // queued behind the delayed answer

    EXPECT_EQ(model.next_in_ready(), now + 50ms);
    EXPECT_TRUE(drain(model).empty());
    // One millisecond short of the delay. The next step lands on exactly 50 ms, which shows that a
    // chunk is ready at its due time and not just after it.
    now += 49ms;
    EXPECT_TRUE(drain(model).empty());
    now += 1ms;
    EXPECT_EQ(drain(model), (std::vector<bytes_t>{request_0010, {0x99}}));
    EXPECT_EQ(model.next_in_ready(), std::nullopt);
}

TEST(AnswerDelayTest, TimedChunksEachReadyAtItsOwnTimeBehindTheDelay) {
    auto now = sim::time_point_t{} + 1s;
    sim::device_model_t model([&] { return now; });
    model.push_policy(
        policy_t::timed_reply([](const sim::received_frame_t&) {
            // The 20 ms of after() is added to each chunk's own delay, so they fall due 20, 50 and
            // 30 ms after the request. They still leave in the order given, so the third is held
            // until 50 ms.
            return std::vector<sim::timed_chunk_t>{{{0x01}, 0ms}, {{0x02}, 30ms}, {{0x03}, 10ms}};
        }).after(20ms));
    model.out(request_0010);

    EXPECT_TRUE(drain(model).empty());
    now += 20ms;
    EXPECT_EQ(drain(model), (std::vector<bytes_t>{{0x01}}));
    now += 29ms;
    EXPECT_TRUE(drain(model).empty()) << "the third chunk, though due, waits behind the second";
    now += 1ms;
    EXPECT_EQ(drain(model), (std::vector<bytes_t>{{0x02}, {0x03}}));
}

// Known answers of 64-bit FNV-1a, from its authors' published test vectors.
TEST(TokensTest, AreFnv1aOfTheWholeFrame) {
    // With no bytes to mix in, the hash is still its 64-bit start value.
    EXPECT_EQ(sim::token_of({}), 0xCBF29CE484222325ULL);
    const bytes_t a = {'a'};
    EXPECT_EQ(sim::token_of(a), 0xAF63DC4C8601EC8CULL);
    const bytes_t foobar = {'f', 'o', 'o', 'b', 'a', 'r'};
    EXPECT_EQ(sim::token_of(foobar), 0x85944171F73967E8ULL);
}

TEST(TokensTest, ReadBackFromTheAnswerAndAbsentFromShortFrames) {
    sim::device_model_t model;
    model.push_policy(policy_t::positive({0x55}).with_token());
    model.out(request_0010);
    const std::vector<bytes_t> answer = drain(model);
    ASSERT_EQ(answer.size(), 1U);
    EXPECT_EQ(sim::echoed_token(answer[0]), sim::token_of(request_0010));
    // A token fills eight bytes of data after the status: seven are too few to hold one, while
    // eight are read as a token even when they are all zero.
    EXPECT_EQ(sim::echoed_token(sim::make_response(0x0010, 0x01, bytes_t(7))), std::nullopt);
    EXPECT_NE(sim::echoed_token(sim::make_response(0x0010, 0x01, bytes_t(8))), std::nullopt);
}

TEST(InChunksTest, DroppedWhetherReadyOrDelayed) {
    sim::device_model_t model;
    model.inject_in({1});
    // Due in an hour, so it is still waiting when drop_in() runs.
    model.inject_in({2}, 1h);
    model.drop_in();
    EXPECT_EQ(model.in_queued(), 0U);
    EXPECT_EQ(model.next_in_ready(), std::nullopt);
    // Dropping empties the queue but does not close it: a chunk put in afterwards is delivered as
    // usual.
    model.inject_in({3});
    EXPECT_EQ(drain(model), (std::vector<bytes_t>{{3}}));
}

TEST(AnswerDelayTest, ComputedFromEachRequest) {
    auto now = sim::time_point_t{} + 1s;
    sim::device_model_t model([&] { return now; });
    model.set_default_policy(policy_t::positive().after(
        [](const sim::received_frame_t& request) { return request.command == 0x0010 ? 30ms : 10ms; }));
    model.out(request_0010);
    // Its own delay is only 10 ms, but it stands behind an answer due at 30 ms. The front of the
    // queue decides, so both leave at 30 ms.
    model.out(sim::make_frame(0x0020, {}));

    EXPECT_EQ(model.next_in_ready(), now + 30ms) << "answers leave in order";
    now += 30ms;
    EXPECT_EQ(drain(model),
              (std::vector<bytes_t>{sim::make_response(0x0010, 0x01), sim::make_response(0x0020, 0x01)}));
}

TEST(InChunksTest, OneChunkPerTransferAndLongOnesOverSeveral) {
    sim::device_model_t model;
    model.inject_in({1, 2, 3, 4, 5});
    model.inject_in({6});
    // Two bytes a read split the first chunk into 2, 2 and 1. The third read has a byte to spare,
    // yet does not fill it from the next chunk.
    bytes_t buffer(2);
    std::vector<bytes_t> reads;
    for (sim::transfer_result_t r = model.take_in(buffer); r.done; r = model.take_in(buffer)) {
        reads.emplace_back(buffer.begin(), buffer.begin() + r.value);
    }
    EXPECT_EQ(reads, (std::vector<bytes_t>{{1, 2}, {3, 4}, {5}, {6}}));
    EXPECT_EQ(model.in_queued(), 0U);
    // Counts chunks and not reads: four reads emptied two chunks.
    EXPECT_EQ(model.in_sent(), 2U);
}

}  // namespace
