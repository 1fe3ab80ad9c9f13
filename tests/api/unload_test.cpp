// SPDX-License-Identifier: MIT
// A host that dlcloses the library with a connection open and commands in
// flight: the engine's threads keep running in it, so it must stay mapped
// (without its own reference they would run into unmapped code and end the
// process); a host that opens it again finds the connection open, can end
// it, and the library then unloads.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "sim/libusb01/control.h"
#include "velmo_usb.h"

namespace {

using namespace std::chrono_literals;

std::mutex heard_mutex;
std::condition_variable heard_changed;
std::vector<uint16_t> answered;  // guarded by heard_mutex

void on_response(uint16_t command, uint8_t, const uint8_t*, uint32_t) {
    {
        const std::lock_guard lock(heard_mutex);
        answered.push_back(command);
    }
    heard_changed.notify_all();
}

std::vector<uint16_t> wait_for_answers(size_t count) {
    std::unique_lock lock(heard_mutex);
    heard_changed.wait_for(lock, 30s, [&] { return answered.size() >= count; });
    return answered;
}

void forget_answers() {
    const std::lock_guard lock(heard_mutex);
    answered.clear();
}

bool loaded() {
    void* handle = dlopen(VELMO_LIBRARY_FILE, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        dlclose(handle);
    }
    return handle != nullptr;
}

template <class Function>
Function find(void* library, const char* name) {
    return reinterpret_cast<Function>(dlsym(library, name));
}

TEST(UnloadTest, DlcloseWithAConnectionOpenLeavesItRunning) {
    constexpr size_t commands = 200;
    sim::reset();
    sim::model().set_default_policy(sim::policy_t::positive().after(2ms));
    ASSERT_FALSE(loaded());
    void* first = dlopen(VELMO_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(first, nullptr) << dlerror();
    ASSERT_EQ(find<decltype(&CreateDevice)>(first, "CreateDevice")(on_response, nullptr), 0);
    const auto send_command = find<decltype(&SendCommand)>(first, "SendCommand");
    for (size_t i = 0; i < commands; ++i) {
        ASSERT_EQ(send_command(static_cast<int32_t>(0x0100 + (i & 0xFF)), nullptr, 0), 0);
    }
    wait_for_answers(1);
    ASSERT_EQ(dlclose(first), 0);
    EXPECT_TRUE(loaded()) << "unloaded under its own threads";
    EXPECT_EQ(wait_for_answers(commands).size(), commands) << "the engine stopped at the unload";

    forget_answers();
    void* again = dlopen(VELMO_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_EQ(again, first) << "a second copy, not the one still running";
    EXPECT_EQ(find<decltype(&SendCommand)>(again, "SendCommand")(0x0042, nullptr, 0), 0)
        << "the connection did not stay open";
    EXPECT_EQ(wait_for_answers(1), std::vector<uint16_t>{0x0042});
    find<decltype(&DestroyDevice)>(again, "DestroyDevice")();
    ASSERT_EQ(dlclose(again), 0);
    EXPECT_FALSE(loaded()) << "the connection's reference outlived it";
}

}  // namespace
