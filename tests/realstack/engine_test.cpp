// SPDX-License-Identifier: MIT
// The protocol engine end to end: requests leave as URBs on 0x03, answers
// come back as URBs on 0x81, through either libusb 0.1 (Debian's 0.1.12 or
// libusb-compat).
#include <algorithm>
#include <numeric>
#include <optional>

#include "case_name.h"
#include "realstack_fixture.h"

namespace {

using case_names::PrintTo;

constexpr auto within = 5000ms;
constexpr std::optional<uint32_t> xhci = sim::usbfs::capabilities::xhci;
constexpr std::optional<uint32_t> unsaid = std::nullopt;

class EngineTest : public device_test_t {
protected:
    using device_test_t::device_test_t;

    void SetUp() override {
        device_test_t::SetUp();
        ASSERT_EQ(connect(), 0);
    }

    // The commands of the frames the device received, in order.
    std::vector<uint16_t> received_commands() const {
        std::vector<uint16_t> commands;
        for (const sim::received_frame_t& frame : device_.model().frames()) {
            commands.push_back(frame.command);
        }
        return commands;
    }
};

TEST_F(EngineTest, CommandIsAnsweredThroughTheResponseCallback) {
    const sim::bytes_t payload{0x10, 0x1B, 0xFD, 0x20};
    model().push_policy(sim::policy_t::positive({0xAA, 0xBB}));
    ASSERT_EQ(SendCommand(0x0102, payload.data(), static_cast<uint32_t>(payload.size())), 0);
    ASSERT_TRUE(host_log().wait_responses(1, within));

    const response_t response = host_log().responses()[0];
    EXPECT_EQ(response.command, 0x0102);
    EXPECT_EQ(response.ok, 1);
    const sim::bytes_t data{0xAA, 0xBB};
    EXPECT_EQ(response.frame, sim::make_response(0x0102, 0x01, data));
    const std::vector<sim::received_frame_t> frames = model().frames();
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0].bytes, sim::make_frame(0x0102, payload));
}

struct rejection_t {
    const char* name;
    std::vector<sim::policy_t> answers;  // before the positive one
};

class RejectedRequestTest : public EngineTest, public ::testing::WithParamInterface<rejection_t> {};

// Every rejection sends the same frame again; fewer than three end in the
// positive answer to the last transmission.
TEST_P(RejectedRequestTest, IsResentUntilAnsweredPositively) {
    for (const sim::policy_t& answer : GetParam().answers) {
        model().push_policy(answer);
    }
    ASSERT_EQ(SendCommand(0x0033, nullptr, 0), 0);
    ASSERT_TRUE(host_log().wait_responses(1, within));

    const std::vector<sim::received_frame_t> frames = model().frames();
    ASSERT_EQ(frames.size(), GetParam().answers.size() + 1);
    for (const sim::received_frame_t& frame : frames) {
        EXPECT_EQ(frame.bytes, sim::make_frame(0x0033, {}));
    }
    EXPECT_TRUE(host_log().errors().empty());
}

INSTANTIATE_TEST_SUITE_P(realstack, RejectedRequestTest,
                         ::testing::Values(rejection_t{"Negative", {sim::policy_t::negative()}},
                                           rejection_t{"WrongChecksum", {sim::policy_t::bad_checksum()}},
                                           rejection_t{"TwoRejections",
                                                       {sim::policy_t::negative(0x02),
                                                        sim::policy_t::bad_checksum()}}),
                         case_names::by_row);

TEST_F(EngineTest, ThirdRejectionReportsAndDropsTheQueue) {
    model().set_default_policy(sim::policy_t::negative());
    ASSERT_EQ(SendCommand(0x0001, nullptr, 0), 0);
    ASSERT_EQ(SendCommand(0x0002, nullptr, 0), 0);
    ASSERT_TRUE(host_log().wait_errors(1, within));
    EXPECT_EQ(host_log().errors()[0], (host_error_t{0, ERR_RESPONSE_REJECTED}));

    // The dropped second request would go out within a pass or two.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(received_commands(), (std::vector<uint16_t>{1, 1, 1}));
    EXPECT_TRUE(host_log().responses().empty());
}

TEST_F(EngineTest, SilentDeviceGetsTheRequestAgainUntilItAnswers) {
    model().set_default_policy(sim::policy_t::silence());
    ASSERT_EQ(SendCommand(0x0044, nullptr, 0), 0);
    ASSERT_TRUE(model().wait_for_frames(3, within)) << "retransmissions about every 500 ms";
    EXPECT_TRUE(host_log().responses().empty());

    model().set_default_policy(sim::policy_t::positive());
    ASSERT_TRUE(host_log().wait_responses(1, within));
    const std::vector<uint16_t> commands = received_commands();
    EXPECT_TRUE(std::all_of(commands.begin(), commands.end(), [](uint16_t c) { return c == 0x0044; }));
}

// libusb 0.1 reads in 16384-byte URBs and asks for the next one only after
// a full one, so an engine read longer than that loses an answer that ends
// exactly on a URB boundary. libusb-1.0 beneath compat cuts its reads as
// the node's capabilities say (see ReadSplitTest): where the kernel does not
// say, such an answer comes at the read's time-out. Each answer here is one
// transfer of the device.
struct answer_size_t {
    const char* name;
    uint32_t total;  // bytes of the answer frame
    std::optional<uint32_t> capabilities;
};

class RealStackAnswerSizeTest : public EngineTest, public ::testing::WithParamInterface<answer_size_t> {
protected:
    RealStackAnswerSizeTest()
        : EngineTest(sim::usbfs::device_options_t{.capabilities = GetParam().capabilities}) {}
};

TEST_P(RealStackAnswerSizeTest, ArrivesWholeWithoutARetransmission) {
    constexpr uint32_t response_overhead = 11;  // head, status, checksum
    sim::bytes_t data(GetParam().total - response_overhead);
    std::iota(data.begin(), data.end(), uint8_t{1});
    const sim::bytes_t answer = sim::make_response(0x0A01, 0x01, data);
    model().push_policy(sim::policy_t::raw({answer}));
    ASSERT_EQ(SendCommand(0x0A01, nullptr, 0), 0);
    ASSERT_TRUE(host_log().wait_responses(1, within));

    EXPECT_EQ(host_log().responses()[0].frame, answer);
    EXPECT_EQ(received_commands(), std::vector<uint16_t>{0x0A01});
}

INSTANTIATE_TEST_SUITE_P(realstack, RealStackAnswerSizeTest,
                         ::testing::Values(answer_size_t{"ShortOfOneUrb", 16383, xhci},
                                           answer_size_t{"OneFullUrb", 16384, xhci},
                                           answer_size_t{"OneUrbAndAByte", 16385, xhci},
                                           answer_size_t{"TwoFullUrbs", 32768, xhci},
                                           answer_size_t{"OneFullUrbUnsaid", 16384, unsaid},
                                           answer_size_t{"TwoFullUrbsUnsaid", 32768, unsaid}),
                         case_names::by_row);

// A train of n block frames: first, n - 2 middles, last.
std::vector<uint16_t> train(size_t blocks, uint16_t first) {
    std::vector<uint16_t> codes(blocks, static_cast<uint16_t>(first + 1));
    codes.front() = first;
    codes.back() = static_cast<uint16_t>(first + 2);
    return codes;
}

TEST_F(EngineTest, ImageIsReassembledExactlyFromItsBlockFrames) {
    sim::bytes_t image(16 * 1024 + 100);
    std::iota(image.begin(), image.end(), uint8_t{7});
    ASSERT_EQ(SetImageFull(image.data(), static_cast<uint32_t>(image.size())), 0);
    ASSERT_TRUE(host_log().wait_responses(17, within));

    const std::vector<sim::received_frame_t> frames = model().frames();
    EXPECT_EQ(received_commands(), train(17, 0x00D1));
    EXPECT_TRUE(std::all_of(frames.begin(), frames.end(), [](const auto& f) { return f.checksum_ok; }));
    EXPECT_EQ(sim::join_payloads(frames), image);
}

// Intel HEX for image at offset 0, 16 data bytes a line.
std::string intel_hex(const sim::bytes_t& image) {
    std::string text;
    char line[64];
    for (size_t at = 0; at < image.size(); at += 16) {
        const size_t count = std::min<size_t>(16, image.size() - at);
        unsigned sum = static_cast<unsigned>(count + (at >> 8) + (at & 0xFF));
        int used = std::snprintf(line, sizeof line, ":%02zX%04zX00", count, at);
        for (size_t i = 0; i < count; ++i) {
            used +=
                std::snprintf(line + used, sizeof line - static_cast<size_t>(used), "%02X", image[at + i]);
            sum += image[at + i];
        }
        std::snprintf(line + used, sizeof line - static_cast<size_t>(used), "%02X\n",
                      (0x100 - sum % 0x100) & 0xFF);
        text += line;
    }
    return text + ":00000001FF\n";
}

TEST_F(EngineTest, FirmwareIsReassembledExactlyFromItsBlockFrames) {
    sim::bytes_t firmware(4000);
    std::iota(firmware.begin(), firmware.end(), uint8_t{3});
    std::replace(firmware.begin(), firmware.end(), uint8_t{0xFF}, uint8_t{0x5A});
    const std::string text = intel_hex(firmware);
    ASSERT_EQ(SetFirmware(text.data(), static_cast<uint32_t>(text.size())), 0);
    ASSERT_TRUE(host_log().wait_responses(4, within));

    // Sent from offset 0 to the end of the last 256-byte page holding data,
    // unloaded bytes as 0xFF.
    sim::bytes_t expected = firmware;
    expected.resize(4096, 0xFF);
    EXPECT_EQ(received_commands(), train(4, 0x00C1));
    EXPECT_EQ(sim::join_payloads(model().frames()), expected);
}

}  // namespace
