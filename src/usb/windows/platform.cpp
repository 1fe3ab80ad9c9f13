// SPDX-License-Identifier: MIT
// Windows: libusb0.dll is loaded when a device opens, not linked, and the
// system timer is raised to 1 ms while a connection is open. Both come from
// DLLs loaded by name, so that velmo_usb.dll itself imports only KERNEL32
// and msvcrt.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <mmsystem.h>

#include "usb/device.h"
#include "usb/platform.h"

namespace velmo {

// libusb0.dll defines its own ETIMEDOUT, which the Windows C runtime lacks.
const int32_t device_timed_out = -116;

namespace {

HMODULE as_module(void* module) { return static_cast<HMODULE>(module); }

// Sets slot to the DLL's function name; false when it has none.
template <class Function>
bool find(HMODULE module, const char* name, Function& slot) {
    const FARPROC found = GetProcAddress(module, name);
    // Through void(*)(), which converts to every function pointer type
    // without a cast-function-type warning.
    slot = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
    return found != nullptr;
}

bool find_all(HMODULE module, libusb01_functions_t& f) {
    return find(module, "usb_init", f.init) && find(module, "usb_find_busses", f.find_busses) &&
           find(module, "usb_find_devices", f.find_devices) && find(module, "usb_get_busses", f.get_busses) &&
           find(module, "usb_open", f.open) && find(module, "usb_close", f.close) &&
           find(module, "usb_set_configuration", f.set_configuration) &&
           find(module, "usb_claim_interface", f.claim_interface) &&
           find(module, "usb_release_interface", f.release_interface) &&
           find(module, "usb_bulk_write", f.bulk_write) && find(module, "usb_bulk_read", f.bulk_read) &&
           find(module, "usb_get_string_simple", f.get_string_simple);
}

using timer_period_fn_t = UINT(WINAPI*)(UINT);
constexpr UINT fine_period_ms = 1;

}  // namespace

libusb01_t::~libusb01_t() {
    if (module_ != nullptr) {
        FreeLibrary(as_module(module_));
    }
}

bool libusb01_t::load() noexcept {
    if (module_ != nullptr) {
        return true;
    }
    const HMODULE module = LoadLibraryA("libusb0.dll");
    if (module == nullptr) {
        return false;
    }
    libusb01_functions_t found;
    if (!find_all(module, found)) {
        FreeLibrary(module);
        return false;
    }
    functions_ = found;
    module_ = module;
    return true;
}

// libusb0.dll's transfers hold no such fault: no transfers of their own.
void own_urbs_t::attach(const libusb01_functions_t&, usb_dev_handle*, const struct usb_device*) noexcept {}

void own_urbs_t::detach() noexcept {}

int32_t own_urbs_t::read(int, uint8_t*, int32_t, std::chrono::milliseconds) noexcept {
    return ERR_DEVICE_NOT_OPEN;
}

int32_t own_urbs_t::write(int, const uint8_t*, int32_t, std::chrono::milliseconds) noexcept {
    return ERR_DEVICE_NOT_OPEN;
}

void own_urbs_t::end_all() noexcept {}

// Without winmm.dll or its answer the connection works, only slower.
fine_timer_t::fine_timer_t() noexcept {
    const HMODULE module = LoadLibraryA("winmm.dll");
    if (module == nullptr) {
        return;
    }
    timer_period_fn_t begin = nullptr;
    if (!find(module, "timeBeginPeriod", begin) || begin(fine_period_ms) != TIMERR_NOERROR) {
        FreeLibrary(module);
        return;
    }
    module_ = module;
}

fine_timer_t::~fine_timer_t() {
    if (module_ == nullptr) {
        return;
    }
    timer_period_fn_t end = nullptr;
    if (find(as_module(module_), "timeEndPeriod", end)) {
        end(fine_period_ms);
    }
    FreeLibrary(as_module(module_));
}

}  // namespace velmo
