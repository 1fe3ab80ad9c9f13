// SPDX-License-Identifier: MIT
// Opening and ending the connection through the real libusb 0.1.
#include <cerrno>
#include <string>

#include "case_name.h"
#include "realstack_fixture.h"

namespace {

using case_names::PrintTo;

class ConnectionTest : public realstack_test_t {};

using device_t = sim::usbfs::usbfs_device_t;

// The situations in which CreateDevice must fail. Each arranges the testbed
// and returns the device whose handle must end up closed, if any.
class refused_connection_test : public ConnectionTest {
public:
    device_t* nothing() { return nullptr; }
    // This case and the next each change one half of the id pair, so a lookup that compared just
    // the vendor or just the product would fail one of them.
    device_t* other_product() { return ids(0x0483, 0xF126); }
    device_t* other_vendor() { return ids(0x0484, 0xF125); }
    // When /dev/bus/usb cannot be read, libusb 0.1 keeps the lists of its
    // last scan, so the device is still listed but cannot be opened.
    device_t* bus_removed_after_a_scan() {
        // The first connection makes libusb list the device. Its handle must be closed before the
        // device is removed, and nullptr is returned because no device is left to check. EXPECT is
        // used since gtest's ASSERT macros need a function returning void.
        device_t& device = add_device();
        EXPECT_EQ(connect(), 0);
        DestroyDevice();
        EXPECT_TRUE(eventually([&] { return device.open_files() == 0; }));
        testbed_.remove_device(device);
        return nullptr;
    }
    device_t* configuration_fails() { return failing(&device_t::fail_set_configuration, EIO); }
    device_t* interface_busy() { return failing(&device_t::fail_claim, EBUSY); }

private:
    device_t* ids(uint16_t vendor, uint16_t product) {
        add_device(vendor, product);
        return nullptr;
    }
    // The fault is planted before the test connects, and the device is returned so that the test
    // can check its handle and claim.
    device_t* failing(void (device_t::*fault)(int), int error) {
        device_t& device = add_device();
        (device.*fault)(error);
        return &device;
    }
};

// The arranging step is a member pointer because it needs the fixture's testbed, which does not
// exist yet when the table is built.
struct refusal_t {
    const char* name;
    device_t* (refused_connection_test::*arrange)();
    int32_t expected;
};

class RefusedConnectionCaseTest : public refused_connection_test,
                                  public ::testing::WithParamInterface<refusal_t> {};

TEST_P(RefusedConnectionCaseTest, ReturnsItsCodeAndLeavesNothingOpen) {
    device_t* device = (this->*GetParam().arrange)();
    EXPECT_EQ(connect(), GetParam().expected);
    // ERR_NO_DEVICE here shows that the failed attempt left no connection published.
    EXPECT_EQ(SetData(nullptr, 0), ERR_NO_DEVICE);
    if (device != nullptr) {
        EXPECT_FALSE(device->claimed());
        EXPECT_EQ(device->releases(), 0) << "an interface never claimed is not released";
        EXPECT_TRUE(eventually([&] { return device->open_files() == 0; })) << "handle left open";
    }
}

using refused = refused_connection_test;
// A device that is not found or cannot be opened gives one shared code, while the configuration
// and claim steps each have their own.
INSTANTIATE_TEST_SUITE_P(
    realstack, RefusedConnectionCaseTest,
    ::testing::Values(refusal_t{"NoNode", &refused::nothing, ERR_DEVICE_NOT_FOUND},
                      refusal_t{"OtherProduct", &refused::other_product, ERR_DEVICE_NOT_FOUND},
                      refusal_t{"OtherVendor", &refused::other_vendor, ERR_DEVICE_NOT_FOUND},
                      refusal_t{"BusRemovedAfterAScan", &refused::bus_removed_after_a_scan,
                                ERR_DEVICE_NOT_FOUND},
                      refusal_t{"ConfigurationFails", &refused::configuration_fails, ERR_SET_CONFIGURATION},
                      refusal_t{"InterfaceBusy", &refused::interface_busy, ERR_CLAIM_INTERFACE}),
    case_names::by_row);

TEST_F(ConnectionTest, OpensClaimsAndOnDestroyReleasesAndCloses) {
    sim::usbfs::usbfs_device_t& device = add_device();
    ASSERT_EQ(connect(), 0);
    EXPECT_TRUE(device.claimed());
    EXPECT_EQ(device.open_files(), 1U);
    DestroyDevice();
    EXPECT_FALSE(device.claimed());
    EXPECT_EQ(device.releases(), 1);
    EXPECT_TRUE(eventually([&] { return device.open_files() == 0; }));
    EXPECT_TRUE(device.unexpected_ioctls().empty());
}

TEST_F(ConnectionTest, ReopensAfterDestroyAndOverAnOpenConnection) {
    sim::usbfs::usbfs_device_t& device = add_device();
    ASSERT_EQ(connect(), 0);
    DestroyDevice();
    ASSERT_EQ(connect(), 0) << "after DestroyDevice";
    ASSERT_EQ(connect(), 0) << "over an open connection";
    // One release comes from DestroyDevice, the other from connecting over the open connection;
    // the third connection still holds its claim.
    EXPECT_EQ(device.releases(), 2) << "each connection ended released its claim";
    EXPECT_TRUE(device.claimed());
    // Exactly one open file means the replaced handle was closed and the new one kept.
    EXPECT_TRUE(eventually([&] { return device.open_files() == 1; }));

    // A claim alone does not prove the engine runs again, so a request must be answered as well.
    ASSERT_EQ(SendCommand(0x0042, nullptr, 0), 0);
    ASSERT_TRUE(host_log().wait_responses(1, 5000ms)) << "the reopened connection carries requests";
    EXPECT_EQ(host_log().responses()[0].command, 0x0042);
}

}  // namespace
