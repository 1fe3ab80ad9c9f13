// SPDX-License-Identifier: MIT
// velmo_usb.dll as a Windows host program uses it: loaded by name when
// needed, its functions looked up by their plain names and called through
// the host's own stdcall pointer types, with stdcall callbacks. The device
// is the stand-in libusb0.dll beside the program, which the DLL loads.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "random_bytes.h"
#include "sim/libusb01/control.h"
#include "transfer/hex_text.h"

namespace {

using namespace std::chrono_literals;

// A host declares what it calls itself; none of this comes from the header.
using response_fn_t = void(__stdcall*)(uint16_t command, uint8_t ok, const uint8_t* frame, uint32_t size);
using error_fn_t = void(__stdcall*)(int32_t direction, int32_t code);
using create_device_fn_t = int32_t(__stdcall*)(response_fn_t, error_fn_t);
using destroy_device_fn_t = void(__stdcall*)();
using send_command_fn_t = int32_t(__stdcall*)(int32_t command, const uint8_t* data, uint32_t length);
using set_image_full_fn_t = int32_t(__stdcall*)(const uint8_t* image, uint32_t size);
using set_firmware_fn_t = int32_t(__stdcall*)(const char* text, uint32_t length);

constexpr auto deadline = 30s;
constexpr uint32_t firmware_page = 256;

template <class Function>
Function find(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// One LoadLibrary .. FreeLibrary cycle of the DLL.
class velmo_dll_t {
    const HMODULE module_ = LoadLibraryA("velmo_usb.dll");

public:
    velmo_dll_t() = default;
    ~velmo_dll_t() {
        if (module_ != nullptr) {
            FreeLibrary(module_);
        }
    }
    velmo_dll_t(const velmo_dll_t&) = delete;
    velmo_dll_t& operator=(const velmo_dll_t&) = delete;

    HMODULE module() const { return module_; }

    const create_device_fn_t create_device = find<create_device_fn_t>(module_, "CreateDevice");
    const destroy_device_fn_t destroy_device = find<destroy_device_fn_t>(module_, "DestroyDevice");
    const send_command_fn_t send_command = find<send_command_fn_t>(module_, "SendCommand");
    const set_image_full_fn_t set_image_full = find<set_image_full_fn_t>(module_, "SetImageFull");
    const set_firmware_fn_t set_firmware = find<set_firmware_fn_t>(module_, "SetFirmware");
};

// What the host's callbacks heard, on the library's receive thread.
std::mutex heard_mutex;
std::condition_variable heard_changed;
std::vector<uint16_t> answered;  // guarded by heard_mutex
int errors = 0;                  // guarded by heard_mutex

void __stdcall on_response(uint16_t command, uint8_t ok, const uint8_t*, uint32_t) {
    {
        const std::lock_guard<std::mutex> lock(heard_mutex);
        answered.push_back(ok == 1 ? command : 0);
    }
    heard_changed.notify_all();
}

void __stdcall on_error(int32_t, int32_t) {
    const std::lock_guard<std::mutex> lock(heard_mutex);
    ++errors;
}

void forget_heard() {
    const std::lock_guard<std::mutex> lock(heard_mutex);
    answered.clear();
    errors = 0;
}

std::vector<uint16_t> wait_for_answers(size_t count) {
    std::unique_lock<std::mutex> lock(heard_mutex);
    heard_changed.wait_for(lock, deadline, [&] { return answered.size() >= count; });
    EXPECT_EQ(errors, 0);
    return answered;
}

// The payloads of the frames coded first..first+2, in arrival order.
std::vector<uint8_t> train_of(const std::vector<sim::received_frame_t>& frames, uint16_t first) {
    std::vector<sim::received_frame_t> blocks;
    std::copy_if(frames.begin(), frames.end(), std::back_inserter(blocks),
                 [&](const sim::received_frame_t& frame) {
                     return frame.command >= first && frame.command <= first + 2;
                 });
    return sim::join_payloads(blocks);
}

// The command words coded base..base+0xFF that the device got, in order.
std::vector<uint16_t> commands_from(const std::vector<sim::received_frame_t>& frames, uint16_t base) {
    std::vector<uint16_t> commands;
    for (const sim::received_frame_t& frame : frames) {
        if ((frame.command & 0xFF00) == base) {
            commands.push_back(frame.command);
        }
    }
    return commands;
}

class WindowsHostTest : public testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        forget_heard();
    }
};

TEST_F(WindowsHostTest, FindsTheSevenExportsOnlyByTheirPlainNames) {
    const velmo_dll_t dll;
    ASSERT_NE(dll.module(), nullptr) << GetLastError();
    struct name_t {
        const char* plain;
        const char* decorated;
        const char* underscored;
    };
    const name_t names[] = {{"CreateDevice", "CreateDevice@8", "_CreateDevice@8"},
                            {"DestroyDevice", "DestroyDevice@0", "_DestroyDevice@0"},
                            {"SendCommand", "SendCommand@12", "_SendCommand@12"},
                            {"SetImageFull", "SetImageFull@8", "_SetImageFull@8"},
                            {"SetFirmware", "SetFirmware@8", "_SetFirmware@8"},
                            {"SetData", "SetData@8", "_SetData@8"},
                            {"GetData", "GetData@8", "_GetData@8"}};
    for (const name_t& name : names) {
        EXPECT_NE(GetProcAddress(dll.module(), name.plain), nullptr) << name.plain;
        EXPECT_EQ(GetProcAddress(dll.module(), name.decorated), nullptr) << name.decorated;
        EXPECT_EQ(GetProcAddress(dll.module(), name.underscored), nullptr) << name.underscored;
    }
}

// Two host threads queue commands while the main one queues an image and
// firmware; the device must see each thread's commands in order and both
// trains rebuilt byte for byte. Then the DLL goes and comes back.
TEST_F(WindowsHostTest, ServesTwoThreadsAndBothTrainsThenLoadsAgain) {
    constexpr int per_thread = 40;
    constexpr uint16_t bases[] = {0x1100, 0x2200};
    const std::vector<uint8_t> image = test_data::random_bytes(5 * 1024 + 300, 1);
    const std::vector<uint8_t> firmware = test_data::random_bytes(2 * 1024 + 100, 2);
    const std::string hex = velmo::hex_text::image(firmware);
    std::vector<uint8_t> firmware_image = firmware;
    firmware_image.resize((firmware.size() + firmware_page - 1) / firmware_page * firmware_page, 0xFF);
    const size_t requests =
        2 * per_thread + (image.size() + 1023) / 1024 + (firmware_image.size() + 1023) / 1024;
    {
        const velmo_dll_t dll;
        ASSERT_NE(dll.module(), nullptr) << GetLastError();
        ASSERT_EQ(dll.create_device(on_response, on_error), 0);
        EXPECT_NE(GetModuleHandleA("winmm.dll"), nullptr) << "timer resolution not raised";
        std::vector<std::thread> hosts;
        for (const uint16_t base : bases) {
            hosts.emplace_back([&dll, base] {
                for (int i = 0; i < per_thread; ++i) {
                    const uint8_t payload[] = {static_cast<uint8_t>(i)};
                    EXPECT_EQ(dll.send_command(base + i, payload, sizeof payload), 0);
                }
            });
        }
        EXPECT_EQ(dll.set_image_full(image.data(), static_cast<uint32_t>(image.size())), 0);
        EXPECT_EQ(dll.set_firmware(hex.data(), static_cast<uint32_t>(hex.size())), 0);
        for (std::thread& host : hosts) {
            host.join();
        }
        const std::vector<uint16_t> heard = wait_for_answers(requests);
        EXPECT_EQ(heard.size(), requests);
        EXPECT_EQ(std::count(heard.begin(), heard.end(), 0), 0) << "a response with ok other than 1";
        dll.destroy_device();

        const std::vector<sim::received_frame_t> frames = sim::model().frames();
        for (const uint16_t base : bases) {
            std::vector<uint16_t> expected(per_thread);
            std::iota(expected.begin(), expected.end(), base);
            EXPECT_EQ(commands_from(frames, base), expected) << std::hex << base;
        }
        EXPECT_EQ(train_of(frames, 0x00D1), image);
        EXPECT_EQ(train_of(frames, 0x00C1), firmware_image);
    }
    EXPECT_EQ(GetModuleHandleA("velmo_usb.dll"), nullptr) << "still loaded after FreeLibrary";
    EXPECT_EQ(GetModuleHandleA("winmm.dll"), nullptr) << "timer resolution not restored";

    forget_heard();
    const velmo_dll_t again;
    ASSERT_NE(again.module(), nullptr) << GetLastError();
    ASSERT_EQ(again.create_device(on_response, on_error), 0);
    EXPECT_EQ(again.send_command(0x0042, nullptr, 0), 0);
    EXPECT_EQ(wait_for_answers(1), std::vector<uint16_t>{0x0042});
    again.destroy_device();
}

// A host that unloads the DLL with a connection open and commands in
// flight: the engine's threads keep running in the DLL, which stays loaded
// (without its own reference they would run into unmapped code and end the
// process), and a host that loads it again finds the connection open and
// can end it, after which the DLL unloads.
TEST_F(WindowsHostTest, FreeLibraryWithAConnectionOpenLeavesItRunning) {
    constexpr int commands = 200;
    sim::model().set_default_policy(sim::policy_t::positive().after(2ms));
    HMODULE first = LoadLibraryA("velmo_usb.dll");
    ASSERT_NE(first, nullptr) << GetLastError();
    const auto create_device = find<create_device_fn_t>(first, "CreateDevice");
    const auto send_command = find<send_command_fn_t>(first, "SendCommand");
    ASSERT_EQ(create_device(on_response, on_error), 0);
    for (int i = 0; i < commands; ++i) {
        ASSERT_EQ(send_command(0x0100 + (i & 0xFF), nullptr, 0), 0);
    }
    wait_for_answers(1);
    FreeLibrary(first);
    EXPECT_NE(GetModuleHandleA("velmo_usb.dll"), nullptr) << "unloaded under its own threads";
    EXPECT_EQ(wait_for_answers(commands).size(), size_t{commands}) << "the engine stopped at the unload";

    forget_heard();
    const velmo_dll_t again;
    ASSERT_EQ(again.module(), first) << "a second copy, not the one still running";
    EXPECT_EQ(again.send_command(0x0042, nullptr, 0), 0) << "the connection did not stay open";
    EXPECT_EQ(wait_for_answers(1), std::vector<uint16_t>{0x0042});
    again.destroy_device();
    EXPECT_EQ(again.send_command(0x0042, nullptr, 0), -105);
}

}  // namespace
