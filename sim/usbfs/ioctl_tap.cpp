// SPDX-License-Identifier: MIT
#include "sim/usbfs/ioctl_tap.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace sim::usbfs {
namespace {

// Puts an ioctl() of the program's own before the next one: each call is traced to its caller,
// told to the one listener, then passed on with its argument untouched. Calls share listener_mutex
// and a change of listener takes it alone, so a listener must neither set a listener nor call
// ioctl() itself.
std::shared_mutex listener_mutex;
std::function<void(const tapped_ioctl_t&)> listener;  // guarded by listener_mutex

bool is_libusb(void* caller) {
    Dl_info info{};
    return dladdr(caller, &info) != 0 && info.dli_fname != nullptr &&
           std::strstr(info.dli_fname, "/libusb") != nullptr;
}

void tell(const tapped_ioctl_t& call) {
    std::shared_lock lock(listener_mutex);
    if (listener) {
        listener(call);
    }
}

}  // namespace

void set_ioctl_listener(std::function<void(const tapped_ioctl_t&)> new_listener) {
    std::unique_lock lock(listener_mutex);
    listener = std::move(new_listener);
}

std::string file_of(int fd) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    // readlink() adds no terminating null, so the length bounds the string; a failure gives -1 and
    // thus the empty string.
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

}  // namespace sim::usbfs

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    using ioctl_fn = int (*)(int, unsigned long, void*);
    // RTLD_NEXT searches behind this object; a default lookup could find this very function and
    // recurse.
    static const auto next = reinterpret_cast<ioctl_fn>(dlsym(RTLD_NEXT, "ioctl"));
    sim::usbfs::tell({fd, request, sim::usbfs::is_libusb(__builtin_return_address(0))});
    return next(fd, request, arg);
}
