// SPDX-License-Identifier: MIT
// The header's answer and result helpers, as a host reads what the library
// hands it: the status and data of answer frames of every size, and a name
// and a meaning for every code the library returns.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "case_name.h"
#include "velmo_usb.h"

namespace {

using case_names::PrintTo;

// A frame as the device sends it; the checksum's two bytes are left as
// 0xC5 0xA3 (the helpers never check it).
std::vector<uint8_t> frame_of(std::vector<uint8_t> payload) {
    const auto length = static_cast<uint32_t>(payload.size() + 2);
    std::vector<uint8_t> frame = {0x1B, 0xFD, static_cast<uint8_t>(length), 0, 0, 0, 0x42, 0x00};
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(0xC5);
    frame.push_back(0xA3);
    return frame;
}

struct answer_case_t {
    std::string name;
    std::vector<uint8_t> payload;  // status and data
    uint8_t status;
    bool accepted;
    std::vector<uint8_t> data;
};

const answer_case_t answer_cases[] = {
    {"StatusOnly", {0x01}, 0x01, true, {}},
    {"StatusAndData", {0x03, 0x0A, 0x0B, 0x0C}, 0x03, true, {0x0A, 0x0B, 0x0C}},
    {"StatusBitZeroClear", {0x02, 0x77}, 0x02, false, {0x77}},
    // No payload: the checksum's low byte stands where the status would.
    {"NoPayload", {}, 0xC5, true, {}},
    {"DataHoldsSyncPair", {0x01, 0x1B, 0xFD}, 0x01, true, {0x1B, 0xFD}},
};

class AnswerFrameTest : public testing::TestWithParam<answer_case_t> {};

TEST_P(AnswerFrameTest, ReadsStatusAndDataInsideTheFrame) {
    const answer_case_t& row = GetParam();
    const std::vector<uint8_t> frame = frame_of(row.payload);
    const auto size = static_cast<uint32_t>(frame.size());
    EXPECT_EQ(velmo_answer_status(frame.data(), size), row.status);
    EXPECT_EQ(velmo_answer_accepted(frame.data(), size) != 0, row.accepted);
    ASSERT_EQ(velmo_answer_data_size(frame.data(), size), row.data.size());
    if (!row.data.empty()) {
        const uint8_t* data = velmo_answer_data(frame.data(), size);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(data, data + row.data.size()), row.data);
        // The data end where the checksum begins.
        EXPECT_EQ(data + row.data.size(), frame.data() + frame.size() - VELMO_FRAME_CHECKSUM_SIZE);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, AnswerFrameTest, testing::ValuesIn(answer_cases), case_names::by_row);

TEST(AnswerFrameTest, FramesTooShortReadAsEmpty) {
    const uint8_t bytes[8] = {0x1B, 0xFD, 0, 0, 0, 0, 0x42, 0};
    EXPECT_EQ(velmo_answer_status(bytes, sizeof bytes), 0);
    EXPECT_EQ(velmo_answer_accepted(bytes, sizeof bytes), 0);
    EXPECT_EQ(velmo_answer_data(bytes, sizeof bytes), nullptr);
    EXPECT_EQ(velmo_answer_data_size(bytes, sizeof bytes), 0U);
}

TEST(ImageBlocksTest, CountsBlocksAsTheTrainIsCut) {
    const struct {
        uint32_t size;
        uint32_t blocks;
    } rows[] = {{0, 0}, {1, 1}, {1024, 1}, {1025, 2}, {5000, 5}, {131072, 128}};
    for (const auto& row : rows) {
        EXPECT_EQ(velmo_image_blocks(row.size), row.blocks) << row.size << " bytes";
    }
}

struct result_row_t {
    int32_t code;
    const char* name;
};

// Every code of the header's enum, written out here once more on purpose:
// a code added to the enum and not to the table of names fails below.
const result_row_t result_rows[] = {
    {ERR_DEVICE_NOT_OPEN, "ERR_DEVICE_NOT_OPEN"},
    {ERR_DEVICE_NOT_FOUND, "ERR_DEVICE_NOT_FOUND"},
    {ERR_SET_CONFIGURATION, "ERR_SET_CONFIGURATION"},
    {ERR_CLAIM_INTERFACE, "ERR_CLAIM_INTERFACE"},
    {ERR_RESPONSE_REJECTED, "ERR_RESPONSE_REJECTED"},
    {ERR_NO_DEVICE, "ERR_NO_DEVICE"},
    {ERR_QUEUE_FULL, "ERR_QUEUE_FULL"},
    {ERR_PAYLOAD_TOO_LARGE, "ERR_PAYLOAD_TOO_LARGE"},
    {ERR_FIRMWARE_INVALID, "ERR_FIRMWARE_INVALID"},
    {ERR_CANNOT_START, "ERR_CANNOT_START"},
    {ERR_INVALID_ARGUMENT, "ERR_INVALID_ARGUMENT"},
};

TEST(ResultNamesTest, EveryLibraryCodeHasItsNameAndOneMeaningOfItsOwn) {
    std::set<std::string> texts;
    for (const result_row_t& row : result_rows) {
        ASSERT_NE(velmo_result_name(row.code), nullptr) << row.code;
        EXPECT_STREQ(velmo_result_name(row.code), row.name);
        const char* text = velmo_result_text(row.code);
        ASSERT_NE(text, nullptr) << row.name;
        EXPECT_GT(std::strlen(text), 10U) << row.name;
        EXPECT_EQ(std::strchr(text, '\n'), nullptr) << row.name;
        EXPECT_TRUE(texts.insert(text).second) << row.name << " shares its meaning";
    }
    EXPECT_STREQ(velmo_result_text(ERR_QUEUE_FULL), "the request queue is full");
}

TEST(ResultNamesTest, LibusbCodesAsThisPlatformGivesThem) {
    EXPECT_STREQ(velmo_result_name(VELMO_LIBUSB_TIMED_OUT), "ETIMEDOUT");
    EXPECT_STREQ(velmo_result_name(-19), "ENODEV");
    EXPECT_NE(velmo_result_text(-19), nullptr);
    EXPECT_STREQ(velmo_result_name(-6), "ENXIO") << "a gone device over libusb-compat";
    EXPECT_STREQ(velmo_result_name(-75), "EOVERFLOW") << "a babble over libusb-compat";
}

TEST(ResultNamesTest, OtherValuesHaveNoName) {
    for (const int32_t code : {0, 1, -99, -112, -4, 19}) {
        EXPECT_EQ(velmo_result_name(code), nullptr) << code;
        EXPECT_EQ(velmo_result_text(code), nullptr) << code;
    }
}

}  // namespace
