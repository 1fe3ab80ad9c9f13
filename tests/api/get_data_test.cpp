// SPDX-License-Identifier: MIT
// GetData longer than the platform's libusb moves in one piece (16384 bytes
// on Linux, 65536 from libusb0.dll on Windows): an answer that ends exactly
// on a piece boundary times out there, its bytes lost, while one that ends
// anywhere else, or fills the call, arrives whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "sim/api_fixture.h"

namespace {

using sim::bytes_t;

struct get_data_case_t {
    std::string name;
    size_t answer;   // bytes the device sends in one transfer
    int32_t length;  // GetData's length
    int32_t result;
};

using case_names::PrintTo;

#if defined(_WIN32)
constexpr size_t piece = 65536;
#else
constexpr size_t piece = 16384;
#endif
constexpr auto whole = [](size_t bytes) { return static_cast<int32_t>(bytes); };

const get_data_case_t get_data_cases[] = {
    {"EndsShortOfAPiece", piece - 1, whole(4 * piece), whole(piece - 1)},
    {"EndsOnAPiece", piece, whole(4 * piece), sim::err_timed_out},
    {"EndsOnTheSecondPiece", 2 * piece, whole(4 * piece), sim::err_timed_out},
    {"EndsAByteBehindAPiece", piece + 1, whole(4 * piece), whole(piece + 1)},
    {"FillsTheCall", 2 * piece, whole(2 * piece), whole(2 * piece)},
    // The engine's own reads: one Linux URB, which libusb0.dll takes whole.
    {"EngineSizedRead", 16384, 16384, 16384},
#if defined(_WIN32)
    {"EndsOnALinuxUrb", 16384, whole(4 * piece), 16384},
#endif
};

class GetDataTest : public sim_test::api_fixture_t, public testing::WithParamInterface<get_data_case_t> {};

TEST_P(GetDataTest, ReadsInThePiecesOfThePlatformsLibusb) {
    const get_data_case_t& c = GetParam();
    // The engine's polls see a silent device; only GetData's 5000 ms read
    // gets the answer.
    sim::set_in_read_floor(5000);
    ASSERT_EQ(CreateDevice(nullptr, nullptr), 0);
    bytes_t answer(c.answer);
    for (size_t i = 0; i < answer.size(); ++i) {
        answer[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    sim::model().inject_in(answer);
    std::vector<uint8_t> buffer(static_cast<size_t>(c.length));
    ASSERT_EQ(GetData(buffer.data(), c.length), c.result);
    if (c.result > 0) {
        EXPECT_TRUE(std::equal(answer.begin(), answer.begin() + c.result, buffer.begin()));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, GetDataTest, testing::ValuesIn(get_data_cases), case_names::by_row);

}  // namespace
