// SPDX-License-Identifier: MIT
#include "api/module_ref.h"

#include <atomic>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace velmo {
namespace {

// The module this code lies in, with its count raised by one; null when it
// cannot be had (the connection then works, only unprotected).
void* reference_own_module() noexcept {
    // Any address inside the library names it.
    static const char marker = 0;
#if defined(_WIN32)
    HMODULE module = nullptr;
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
    if (GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(&marker), &module) == 0) {
        return nullptr;
    }
    return module;
#else
    Dl_info info{};
    if (dladdr(&marker, &info) == 0 || info.dli_fname == nullptr) {
        return nullptr;
    }
    // Already loaded, so this only counts; it loads nothing.
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
#endif
}

void release(void* module) noexcept {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(module));
#else
    dlclose(module);
#endif
}

// Atomic so that a mistaken overlap of CreateDevice and DestroyDevice can
// neither take a second reference nor give one back twice.
std::atomic<void*> held{nullptr};

}  // namespace

void hold_own_module(bool hold) noexcept {
    if (hold) {
        if (held.load() != nullptr) {
            return;
        }
        void* module = reference_own_module();
        void* expected = nullptr;
        if (module != nullptr && !held.compare_exchange_strong(expected, module)) {
            release(module);
        }
        return;
    }
    if (void* module = held.exchange(nullptr)) {
        release(module);
    }
}

}  // namespace velmo
