// SPDX-License-Identifier: MIT
// Which device CreateDevice opens among several, as VELMO_USB_DEVICE names
// it: by node, by port path, by serial number, or the first match when it
// is unset; a value that names none, or that is in no form at all, opens
// nothing.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "case_name.h"
#include "sim/api_fixture.h"
#include "sim/call_text.h"
#include "usb/selection.h"

namespace {

using case_names::PrintTo;

// The one variable the library reads.
constexpr const char* selection_variable = "VELMO_USB_DEVICE";

sim::device_config_t device(uint16_t product, std::string serial, std::string port) {
    sim::device_config_t config;
    config.product = product;
    config.serial = std::move(serial);
    config.port_path = std::move(port);
    return config;
}

// Bus 001: a stranger (001), A (002), B (003); bus 002: C (001), which has
// no serial number.
std::vector<sim::bus_config_t> rig() {
    return {{device(0x0001, "", "1-1"), device(0xF125, "A-1", "1-2"), device(0xF125, "B-2", "1-3.2")},
            {device(0xF125, "", "2-1")}};
}

struct selection_case_t {
    std::string name;
    std::optional<std::string> value;  // unset when empty
    int32_t expected;
    std::vector<std::string> opens;  // the usb_open calls, in order
};

const std::vector<selection_case_t> selection_cases = {
    {"Unset", std::nullopt, 0, {"usb_open(0,1)=h1"}},
    {"Empty", "", 0, {"usb_open(0,1)=h1"}},
    {"Node", "001/003", 0, {"usb_open(0,2)=h1"}},
    {"NodeAsDevicePath", "/dev/bus/usb/002/001", 0, {"usb_open(1,0)=h1"}},
    {"NodeWithoutZeros", "2/1", 0, {"usb_open(1,0)=h1"}},
#if !defined(_WIN32)  // libusb0.dll names no ports
    {"PortPath", "1-3.2", 0, {"usb_open(0,2)=h1"}},
    {"PortPathOfALaterBus", "2-1", 0, {"usb_open(1,0)=h1"}},
#endif
    // Each serial read opens and closes its own handle; C, which has none,
    // is never opened for one.
    {"Serial", "serial=B-2", 0, {"usb_open(0,1)=h1", "usb_open(0,2)=h2", "usb_open(0,2)=h3"}},
    {"NoSuchNode", "001/009", ERR_DEVICE_NOT_FOUND, {}},
    {"NodeOfTheStranger", "001/001", ERR_DEVICE_NOT_FOUND, {}},
    {"NoSuchPort", "1-9", ERR_DEVICE_NOT_FOUND, {}},
    {"NoSuchSerial", "serial=C-3", ERR_DEVICE_NOT_FOUND, {"usb_open(0,1)=h1", "usb_open(0,2)=h2"}},
    {"MalformedWord", "first", ERR_DEVICE_NOT_FOUND, {}},
    {"MalformedEmptySerial", "serial=", ERR_DEVICE_NOT_FOUND, {}},
    {"MalformedNodeWithoutDevice", "001/", ERR_DEVICE_NOT_FOUND, {}},
    {"MalformedDevicePathWithoutDevice", "/dev/bus/usb/001", ERR_DEVICE_NOT_FOUND, {}},
    {"MalformedNodeOfThreeParts", "001/002/003", ERR_DEVICE_NOT_FOUND, {}},
    {"MalformedPortPath", "1-3..2", ERR_DEVICE_NOT_FOUND, {}},
};

// Unset, or as given; on Windows an empty value unsets the variable, which
// the library takes alike.
void set_selection(const std::optional<std::string>& value) {
#if defined(_WIN32)
    _putenv_s(selection_variable, value ? value->c_str() : "");
#else
    if (value) {
        setenv(selection_variable, value->c_str(), 1);
    } else {
        unsetenv(selection_variable);
    }
#endif
}

class SelectionTest : public sim_test::api_fixture_t, public testing::WithParamInterface<selection_case_t> {
protected:
    void TearDown() override {
        sim_test::api_fixture_t::TearDown();
        set_selection(std::nullopt);
    }
};

TEST_P(SelectionTest, OpensTheDeviceNamed) {
    const selection_case_t& c = GetParam();
    set_selection(c.value);
    sim::configure(rig());
    EXPECT_EQ(CreateDevice(nullptr, nullptr), c.expected);

    EXPECT_EQ(sim_test::describe(sim::calls({"usb_open"})), c.opens);
    // Whatever was opened to read a serial number was closed again.
    const size_t kept = c.expected == 0 ? 1 : 0;
    EXPECT_EQ(sim::calls({"usb_close"}).size() + kept, c.opens.size());
    const bool by_serial = c.value && c.value->starts_with("serial=") && c.value->size() > 7;
    EXPECT_EQ(sim::calls({"usb_get_string_simple"}).size(), by_serial ? 2U : 0U);
}

INSTANTIATE_TEST_SUITE_P(Forms, SelectionTest, testing::ValuesIn(selection_cases), case_names::by_row);

#if !defined(_WIN32)
// sysfs names each device's directory after its port; libusb 0.1 names
// it by the bus and device numbers inside.
TEST(PortPathTest, IsTheSysfsDirectoryOfTheBusAndDeviceNumbers) {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("velmo_sysfs_" + std::to_string(getpid()));
    const auto add = [&root](const std::string& name, const char* bus, const char* device) {
        std::filesystem::create_directories(root / name);
        if (bus != nullptr) {
            std::ofstream(root / name / "busnum") << bus << "\n";
            std::ofstream(root / name / "devnum") << device << "\n";
        }
    };
    add("usb1", "1", "1");
    add("1-3", "1", "4");
    add("1-3.2:1.0", nullptr, nullptr);
    add("1-3.2", "1", "7");
    add("2-1", "2", "7");
    EXPECT_EQ(velmo::port_path_in(root, 1, 7), "1-3.2");
    EXPECT_EQ(velmo::port_path_in(root, 2, 7), "2-1");
    EXPECT_EQ(velmo::port_path_in(root, 1, 1), "usb1");
    EXPECT_EQ(velmo::port_path_in(root, 1, 9), "");
    EXPECT_EQ(velmo::port_path_in(root / "none", 1, 7), "");
    std::filesystem::remove_all(root);
}
#endif

}  // namespace
