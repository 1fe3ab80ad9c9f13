// SPDX-License-Identifier: MIT
// Calls of the host's callbacks, all made on the engine's receive thread. A
// host written in C++ may throw from one: an exception that unwound through
// the engine's thread would end the host's process, so it ends here, and
// the engine carries on as if the callback had returned.
#pragma once

namespace velmo {

// Calls callback(args...) unless it is null.
template <class Callback, class... Args>
void call_host(Callback callback, Args... args) noexcept {
    if (callback == nullptr) {
        return;
    }
    try {
        callback(args...);
    } catch (...) {
        // Dropped: the host has no way to hear of it but its own handler.
    }
}

}  // namespace velmo
