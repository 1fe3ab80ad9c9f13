// SPDX-License-Identifier: MIT
// SetData and GetData through libusb 0.1's URBs, beside the running engine.
#include <future>
#include <numeric>

#include "case_name.h"
#include "realstack_fixture.h"

namespace {

class RawTransferTest : public device_test_t {
protected:
    void SetUp() override {
        device_test_t::SetUp();
        ASSERT_EQ(connect(), 0);
    }
};

sim::bytes_t counting(size_t size, uint8_t first = 1) {
    sim::bytes_t bytes(size);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

class SetDataFillTest : public RawTransferTest, public ::testing::WithParamInterface<size_t> {};

// Each length goes out as one URB, followed by a URB of zeros up to the
// next multiple of 32 unless it is one already. The idle engine sends
// nothing meanwhile.
TEST_P(SetDataFillTest, SendsTheBytesThenZerosToAMultipleOf32) {
    const size_t length = GetParam();
    const sim::bytes_t payload = counting(length);
    EXPECT_EQ(SetData(payload.data(), static_cast<int32_t>(length)), static_cast<int32_t>(length));

    std::vector<sim::bytes_t> expected{payload};
    if (length % 32 != 0) {
        expected.push_back(sim::bytes_t(32 - length % 32, 0));
    }
    EXPECT_EQ(device().out_transfers(), expected);
}

INSTANTIATE_TEST_SUITE_P(realstack, SetDataFillTest, ::testing::Values(0, 1, 31, 33, 64), case_names::by_row);

TEST_F(RawTransferTest, SetDataReturnsTheFirstTransfersFailureAndStillFills) {
    model().fail_out(sim::err_io, 1);
    const sim::bytes_t payload = counting(40);
    EXPECT_EQ(SetData(payload.data(), 40), sim::err_io);
    EXPECT_EQ(device().out_transfers(), (std::vector<sim::bytes_t>{payload, sim::bytes_t(24, 0)}));
    EXPECT_TRUE(host_log().errors().empty()) << "raw transfers do not report through the callback";
}

// The engine polls with 16 KiB reads; serving only short URBs keeps the
// injected bytes for the host's read.
TEST_F(RawTransferTest, GetDataReceivesOneChunkAndLeavesTheRestForTheNextRead) {
    device().serve_in_up_to(64);
    model().inject_in(counting(100));
    sim::bytes_t first(64);
    sim::bytes_t second(64);
    ASSERT_EQ(GetData(first.data(), 64), 64);
    ASSERT_EQ(GetData(second.data(), 64), 36);
    EXPECT_EQ(first, counting(64));
    second.resize(36);
    EXPECT_EQ(second, counting(36, 65));
}

TEST_F(RawTransferTest, GetDataFromASilentDeviceTimesOutAfterItsFiveSeconds) {
    uint8_t buffer[64];
    EXPECT_EQ(GetData(buffer, sizeof buffer), -110);
    EXPECT_TRUE(host_log().errors().empty()) << "the engine's own short polls are not failures";
    EXPECT_EQ(device().stranded_reaps(), 0)
        << "a thread's blocking reap lost its discarded URB to the other thread's reap: on a real kernel "
           "it stays blocked until another URB of the handle completes";
}

// A host thread inside SetData or GetData while another ends the
// connection: DestroyDevice ends the transfer (its URB discarded, so it
// returns ERR_NO_DEVICE), waits for it, and only then closes the device.
// Over compat libusb's own transfer cannot be ended early: DestroyDevice
// waits for its time-out.
struct destroy_case_t {
    const char* name;
    bool write;
};

const destroy_case_t destroy_cases[] = {{"GetDataFromASilentDevice", false},
                                        {"SetDataTheDeviceDoesNotTake", true}};

class DestroyDuringTransferTest : public RawTransferTest,
                                  public ::testing::WithParamInterface<destroy_case_t> {};

TEST_P(DestroyDuringTransferTest, EndsTheTransferAndWaitsForIt) {
    const bool write = GetParam().write;
    if (write) {
        model().stall_out(true);
    }
    const uint64_t submits = device().ioctl_counts().submits;
    auto transfer = std::async(std::launch::async, [write] {
        uint8_t bytes[64] = {};
        return write ? SetData(bytes, sizeof bytes) : GetData(bytes, sizeof bytes);
    });
    ASSERT_TRUE(eventually([&] {
        return write ? !device().out_transfers().empty() : device().ioctl_counts().submits > submits;
    }));
    DestroyDevice();
    ASSERT_EQ(transfer.wait_for(0s), std::future_status::ready) << "the device was closed under the transfer";
    EXPECT_EQ(transfer.get(), per_stack<int32_t>(ERR_NO_DEVICE, VELMO_LIBUSB_TIMED_OUT));
    EXPECT_EQ(device().stranded_reaps(), 0);
}

INSTANTIATE_TEST_SUITE_P(realstack, DestroyDuringTransferTest, ::testing::ValuesIn(destroy_cases),
                         case_names::by_row);

}  // namespace
