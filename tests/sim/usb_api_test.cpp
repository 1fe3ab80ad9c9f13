// SPDX-License-Identifier: MIT
// The libusb 0.1 stand-in seen from a host: the lists it finds, the results
// of opening, and bulk transfers that block in real time on the model.
#include "libusb01_abi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "sim/call_text.h"
#include "sim/libusb01/control.h"

namespace {

using case_names::PrintTo;

using namespace std::chrono_literals;
using sim::bytes_t;

// Endpoint addresses: the top bit of 0x81 marks the direction from device to host. In recorded
// calls it appears in decimal, as 129.
constexpr int ep_out = 0x03;
constexpr int ep_in = 0x81;

// The order matters: libusb 0.1 looks for devices on the busses that the search before it found.
void search() {
    usb_init();
    usb_find_busses();
    usb_find_devices();
}

// "bus/device vid:pid" for every device in list order.
std::vector<std::string> listing() {
    std::vector<std::string> lines;
    for (usb_bus* bus = usb_get_busses(); bus != nullptr; bus = bus->next) {
        // The keyword struct is needed because libusb 0.1 also has a function named usb_device,
        // which hides the type's name.
        for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
            char ids[16];
            std::snprintf(ids, sizeof ids, " %04x:%04x", dev->descriptor.idVendor, dev->descriptor.idProduct);
            lines.push_back(std::string(bus->dirname) + "/" + dev->filename + ids);
        }
    }
    return lines;
}

sim::device_config_t device(uint16_t vendor, uint16_t product) {
    sim::device_config_t config;
    config.vendor = vendor;
    config.product = product;
    return config;
}

class UsbApiTest : public testing::Test {
protected:
    // The model, the recorded calls and the settings are reached through free functions, not owned
    // by a test, so without this a test could start with the queue or faults of the one before.
    void SetUp() override { sim::reset(); }

    // Opens the first device of the first bus.
    usb_dev_handle* open_first() {
        // Relies on the current configuration having a device on its first bus, as the default one
        // does; the list is not checked for null.
        search();
        return usb_open(usb_get_busses()->devices);
    }

    int write(usb_dev_handle* h, const bytes_t& bytes, int timeout, int ep = ep_out) {
        return usb_bulk_write(h, ep, reinterpret_cast<const char*>(bytes.data()),
                              static_cast<int>(bytes.size()), timeout);
    }

    // The bytes read, or the negative result as the only element.
    std::vector<int> read(usb_dev_handle* h, int size, int timeout, int ep = ep_in) {
        std::vector<char> buffer(static_cast<size_t>(size));
        // A short read returns fewer bytes than asked, so the vector's length is the count
        // transferred. Where char is signed, bytes from 0x80 up would come out negative and look
        // like errors, so the tests compare only small values through this helper.
        const int n = usb_bulk_read(h, ep, buffer.data(), size, timeout);
        if (n < 0) {
            return {n};
        }
        return std::vector<int>(buffer.begin(), buffer.begin() + n);
    }
};

TEST_F(UsbApiTest, HostSeesAConfigurationAfterItsNextSearch) {
    // The second bus is empty on purpose: it adds no line to the listing, yet the third bus is
    // still numbered 003. Device numbers start again at 001 on each bus.
    sim::configure({{device(0x1111, 0x0001), device(0x0483, 0xF125)}, {}, {device(0x2222, 0x0002)}});
    search();
    // Without a new search the host keeps its old lists, so the listing below must still show the
    // first configuration.
    sim::configure({{device(0x3333, 0x0003)}});
    const std::vector<std::string> before = {"001/001 1111:0001", "001/002 0483:f125", "003/001 2222:0002"};
    EXPECT_EQ(listing(), before);
    search();
    EXPECT_EQ(listing(), std::vector<std::string>{"001/001 3333:0003"});
}

struct open_case_t {
    std::string name;
    sim::device_config_t config;
    std::vector<std::string> expected;
};

// Changes one setting of a default configuration. The generic lambdas in the table convert to this
// function pointer because they capture nothing.
sim::device_config_t with(void (*change)(sim::device_config_t&)) {
    sim::device_config_t config;
    change(config);
    return config;
}

// WithParamInterface adds just the parameter; TestWithParam would bring in testing::Test a second
// time beside the fixture's own.
class OpenTest : public UsbApiTest, public testing::WithParamInterface<open_case_t> {};

TEST_P(OpenTest, GivesTheConfiguredResults) {
    sim::configure({{GetParam().config}});
    search();
    usb_dev_handle* h = usb_open(usb_get_busses()->devices);
    // The sequence goes on after a failure, even with a null handle, so that the table also shows
    // what later calls give: -9 after a failed open, but a successful claim after a failed
    // configuration. The results are checked through the record.
    usb_set_configuration(h, 1);
    usb_claim_interface(h, 0);
    EXPECT_EQ(sim_test::describe(sim::calls({"usb_open", "usb_set_configuration", "usb_claim_interface"})),
              GetParam().expected);
}

const std::vector<open_case_t> open_cases = {
    {"AllWell", {}, {"usb_open(0,0)=h1", "usb_set_configuration(h1,1)=0", "usb_claim_interface(h1,0)=0"}},
    {"OpenFails",
     with([](auto& c) { c.open_fails = true; }),
     {"usb_open(0,0)=0", "usb_set_configuration(none,1)=-9", "usb_claim_interface(none,0)=-9"}},
    {"ConfigurationFails",
     with([](auto& c) { c.set_configuration_result = -16; }),
     {"usb_open(0,0)=h1", "usb_set_configuration(h1,1)=-16", "usb_claim_interface(h1,0)=0"}},
    {"ClaimFails",
     with([](auto& c) { c.claim_result = -1; }),
     {"usb_open(0,0)=h1", "usb_set_configuration(h1,1)=0", "usb_claim_interface(h1,0)=-1"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, OpenTest, testing::ValuesIn(open_cases), case_names::by_row);

TEST_F(UsbApiTest, ReadTimesOutWhenNothingComesInTime) {
    usb_dev_handle* h = open_first();
    EXPECT_EQ(read(h, 64, 10), std::vector<int>{sim::err_timed_out});
    // The byte is queued but due only in a minute. The read must time out without taking it, which
    // the queue count confirms.
    sim::model().inject_in({0x01}, 60s);
    EXPECT_EQ(read(h, 64, 10), std::vector<int>{sim::err_timed_out});
    EXPECT_EQ(sim::model().in_queued(), 1U);
}

TEST_F(UsbApiTest, ReadWaitsForDataFromAnotherThreadOrADelayedAnswer) {
    usb_dev_handle* h = open_first();
    // The byte pair may arrive before or after the read starts; both orders must pass. The 5000 ms
    // are an upper bound, not a wait.
    std::thread device([] { sim::model().inject_in({0x05, 0x06}); });
    EXPECT_EQ(read(h, 64, 5000), (std::vector<int>{5, 6}));
    device.join();

    // The write triggers the raw answer, due 30 ms later. The read starts before it is due and
    // must end when its time comes, with nothing else happening on the device.
    sim::model().push_policy(sim::policy_t::raw({{0x07}}).after(30ms));
    ASSERT_EQ(write(h, sim::make_frame(0x0001, {}), 5000), 10);
    EXPECT_EQ(read(h, 64, 5000), std::vector<int>{7});
}

TEST_F(UsbApiTest, StalledWriteTimesOutOrEndsWhenTheDeviceReadsAgain) {
    usb_dev_handle* h = open_first();
    sim::model().stall_out(true);
    EXPECT_EQ(write(h, bytes_t(32, 0), 10), sim::err_timed_out);

    int result = 0;
    // The write may start before or after the stall ends, and either way must deliver all 32
    // bytes. The result is read only after join, so the threads do not race on it.
    std::thread host([&] { result = write(h, bytes_t(32, 0), 5000); });
    sim::model().stall_out(false);
    host.join();
    EXPECT_EQ(result, 32);
}

TEST_F(UsbApiTest, FaultsReachTheCaller) {
    usb_dev_handle* h = open_first();
    // Each fault is counted for one transfer, so neither is left over when the unplugging is
    // tested. Unplugging is not counted and fails both directions.
    sim::model().fail_out(-32, 1);
    sim::model().fail_in(-75, 1);
    EXPECT_EQ(write(h, bytes_t(4, 0), 5000), -32);
    EXPECT_EQ(read(h, 64, 5000), std::vector<int>{-75});
    sim::model().unplug();
    EXPECT_EQ(write(h, bytes_t(4, 0), 5000), sim::err_no_device);
    EXPECT_EQ(read(h, 64, 5000), std::vector<int>{sim::err_no_device});
}

TEST_F(UsbApiTest, WrongEndpointsAndClosedHandlesAreRefused) {
    usb_dev_handle* h = open_first();
    // The handle is still open here, so -2 comes from the endpoint. After the close, the correct
    // endpoints are used and -9 comes from the handle.
    EXPECT_EQ(write(h, bytes_t(4, 0), 5000, 0x02), -2);
    EXPECT_EQ(read(h, 4, 5000, 0x82), std::vector<int>{-2});
    EXPECT_EQ(usb_close(h), 0);
    EXPECT_EQ(usb_close(h), -9);
    EXPECT_EQ(write(h, bytes_t(4, 0), 5000), -9);
    EXPECT_EQ(read(h, 4, 5000), std::vector<int>{-9});
}

TEST_F(UsbApiTest, RecordHoldsArgumentsAndBytes) {
    usb_dev_handle* h = open_first();
    sim::model().push_policy(sim::policy_t::raw({{0xAB, 0xCD}}));
    const bytes_t frame = sim::make_frame(0x0001, {});
    write(h, frame, 5000);
    // The read asks for 16 bytes and gets 2: the record keeps the size asked for among the
    // arguments, the count as the result, and just the bytes that arrived. The time-out differs
    // from the write's, so a mix-up would show.
    read(h, 16, 700);

    const auto transfers = sim::calls({"usb_bulk_write", "usb_bulk_read"});
    EXPECT_EQ(sim_test::describe(transfers), (std::vector<std::string>{"usb_bulk_write(h1,3,10,5000)=10",
                                                                       "usb_bulk_read(h1,129,16,700)=2"}));
    // Stops the test before the indexing below if a call is missing from the record.
    ASSERT_EQ(transfers.size(), 2U);
    EXPECT_EQ(transfers[0].bytes, frame);
    EXPECT_EQ(transfers[1].bytes, (bytes_t{0xAB, 0xCD}));
}

TEST_F(UsbApiTest, ReadsBelowTheFloorSeeASilentDevice) {
    usb_dev_handle* h = open_first();
    sim::set_in_read_floor(1000);
    // The byte is ready at once, so only the floor can make the 5 ms read time out. That read must
    // leave the byte queued for the next one, whose time-out equals the floor and so is not below
    // it.
    sim::model().inject_in({0x01});
    EXPECT_EQ(read(h, 64, 5), std::vector<int>{sim::err_timed_out});
    EXPECT_EQ(read(h, 64, 1000), std::vector<int>{1});
}

// libusb0.dll's abort of the endpoint at a time-out, on and off, for both
// directions: a long transfer pending on the endpoint while a short one
// times out is cancelled with it, or carries on until the device moves.
struct abort_case_t {
    const char* name;
    bool aborts;
    int endpoint;
    int long_result;  // of the pending transfer, once the device moves
};

class AbortTest : public UsbApiTest, public testing::WithParamInterface<abort_case_t> {};

TEST_P(AbortTest, ShortTimeOutEndsThePendingTransferOnlyWhenItAborts) {
    const abort_case_t& c = GetParam();
    sim::set_time_out_aborts_endpoint(c.aborts);
    usb_dev_handle* h = open_first();
    const bool in = c.endpoint == ep_in;
    // Leaves the transfers of both directions without an end: writes stall, while reads find an
    // empty queue.
    sim::model().stall_out(!in);
    const auto transfer = [&](int timeout) {
        // A read yields its first byte or its error code, a write its byte count or error code, so
        // one int serves both directions.
        return in ? read(h, 64, timeout).front() : write(h, bytes_t(32, 0), timeout);
    };
    int long_result = 0;
    std::thread host([&] { long_result = transfer(5000); });
    // The short transfer may start only once the long one is waiting on the endpoint; otherwise
    // its time-out would find nothing to cancel and the aborting rows could fail by chance.
    ASSERT_TRUE(sim::wait_for_waiting_transfers(1, 5s));
    EXPECT_EQ(transfer(1), sim::err_timed_out);
    // Lets the device move. In the rows without abort this is what ends the long transfer; in the
    // others it was cancelled already and the result must not change.
    if (in) {
        sim::model().inject_in({0x01});
    } else {
        sim::model().stall_out(false);
    }
    host.join();
    EXPECT_EQ(long_result, c.long_result);
}

// Without abort, the read gives the injected byte 0x01 and the write its full 32 bytes.
const abort_case_t abort_cases[] = {
    {"InAborts", true, ep_in, sim::err_cancelled},
    {"InCarriesOn", false, ep_in, 0x01},
    {"OutAborts", true, ep_out, sim::err_cancelled},
    {"OutCarriesOn", false, ep_out, 32},
};

INSTANTIATE_TEST_SUITE_P(Cases, AbortTest, testing::ValuesIn(abort_cases), case_names::by_row);
// One answer of the device against one read: the platform's libusb reads
// in pieces (libusb 0.1.12 on Linux: 16384-byte URBs; libusb0.dll: chunks
// of 65536 bytes) and asks for the next only after a full one, so an answer
// that fills its last piece exactly leaves the read waiting for a piece
// that gets nothing, and the whole read times out.
struct split_case_t {
    std::string name;
    size_t answer;  // bytes the device sends in one transfer
    int request;    // bytes the host asks for
    int result;     // what the read returns
};

using case_names::PrintTo;

#if defined(_WIN32)
// In chunks of 65536, 65537 bytes make a full chunk and one of a single byte, which ends the read.
// 131072 bytes fill two chunks, so a request of 262144 waits for a third and times out, while a
// request of 131072 is complete. 16384 bytes are a short chunk and end the read at once.
const split_case_t split_cases[] = {
    {"ShortOfOneChunk", 65535, 262144, 65535},     {"OneFullChunk", 65536, 262144, sim::err_timed_out},
    {"OneChunkAndAByte", 65537, 262144, 65537},    {"TwoFullChunks", 131072, 262144, sim::err_timed_out},
    {"FillsTheRequest", 131072, 131072, 131072},   {"OneChunkAsked", 65536, 65536, 65536},
    {"LongerThanAsked", 140000, 70000, 70000},     {"EngineReadOfOneUrb", 16384, 16384, 16384},
    {"UrbBoundaryInAChunk", 16384, 262144, 16384},
};
#else
// In pieces of 16384, 16385 bytes make a full piece and one of a single byte, which ends the read.
// 32768 bytes fill two pieces, so a request of 65536 waits for a third and times out, while a
// request of 32768 is complete.
const split_case_t split_cases[] = {
    {"ShortOfOneUrb", 16383, 65536, 16383},   {"OneFullUrb", 16384, 65536, sim::err_timed_out},
    {"OneUrbAndAByte", 16385, 65536, 16385},  {"TwoFullUrbs", 32768, 65536, sim::err_timed_out},
    {"FillsTheRequest", 32768, 32768, 32768}, {"OneUrbAsked", 16384, 16384, 16384},
    {"LongerThanAsked", 40000, 20000, 20000},
};
#endif

class ReadSplitTest : public UsbApiTest, public testing::WithParamInterface<split_case_t> {};

TEST_P(ReadSplitTest, ReadsInThePiecesOfThePlatformsLibusb) {
    const split_case_t& c = GetParam();
    usb_dev_handle* h = open_first();
    bytes_t answer(c.answer);
    for (size_t i = 0; i < answer.size(); ++i) {
        // The term i * 7 alone repeats every 256 bytes, so a piece copied to the wrong place would
        // look right. With i / 251 added, byte 0 is 0 but byte 16384 is 65 and byte 65536 is 5.
        answer[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    sim::model().inject_in(answer);
    std::vector<char> buffer(static_cast<size_t>(c.request));
    ASSERT_EQ(usb_bulk_read(h, ep_in, buffer.data(), c.request, 100), c.result);
    if (c.result > 0) {
        // Compared as unsigned bytes, because a signed char of 0x80 or more would be negative and
        // differ from the byte sent.
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.result, answer.begin(),
                               [](char got, uint8_t sent) { return static_cast<uint8_t>(got) == sent; }));
    }
    // This counts queued transfers, not bytes: 40000 bytes read with a request of 20000 leave one.
    // After a time-out the queue is empty too, since the read had already taken the pieces.
    EXPECT_EQ(sim::model().in_queued(), c.answer > static_cast<size_t>(c.request) ? 1U : 0U)
        << "the device keeps only what was not asked for";
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReadSplitTest, testing::ValuesIn(split_cases), case_names::by_row);

#if defined(_WIN32)
// libusb0.dll writes in chunks too: a fault of the device's second OUT
// transfer fails the whole call, though its first chunk went through.
TEST_F(UsbApiTest, WriteLongerThanAChunkFailsWithItsSecondChunk) {
    usb_dev_handle* h = open_first();
    // Skips one OUT transfer and fails the next: of 65568 bytes the chunk of 65536 passes and the
    // one of 32 fails. The fault is then used up, so the second call returns the full length.
    sim::model().fail_out(sim::err_io, 1, 1);
    EXPECT_EQ(write(h, bytes_t(65536 + 32, 0), 100), sim::err_io);
    EXPECT_EQ(write(h, bytes_t(65536 + 32, 0), 100), 65536 + 32);
}
#endif

}  // namespace
