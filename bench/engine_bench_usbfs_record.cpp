/*
 * Wraps libusb's two bulk calls so that each result, errors included, lands in one mutex-guarded
 * list, which other code copies out or empties while transfers go on.
 */
#include "engine_bench_usbfs_record.h"

#include <dlfcn.h>
#include <usb.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex record_mutex;
std::vector<bench_transfer_t> record;  // guarded by record_mutex

// Runs after the real call has returned, so a transfer that blocks until its time-out never holds
// the mutex.
int noted(bool is_read, int result) {
    std::lock_guard<std::mutex> guard(record_mutex);
    record.push_back({is_read, result});
    return result;
}

// Looked up once per function, on its first call: the engine's first
// transfer, before any part measures.
template <typename Fn>
Fn* next_definition(const char* name) {
    // RTLD_NEXT searches only the objects loaded after this one; a default lookup could find the
    // wrapper itself and recurse without end.
    void* found = dlsym(RTLD_NEXT, name);
    if (found == nullptr) {
        std::fprintf(stderr, "engine bench: no %s below this program\n", name);
        std::abort();
    }
    return reinterpret_cast<Fn*>(found);
}

}  // namespace

std::vector<bench_transfer_t> recorded_transfers() {
    std::lock_guard<std::mutex> guard(record_mutex);
    // The copy is made before the guard unlocks.
    return record;
}

void clear_recorded_transfers() {
    std::lock_guard<std::mutex> guard(record_mutex);
    record.clear();
}

extern "C" int usb_bulk_read(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout) {
    static auto* const next = next_definition<decltype(usb_bulk_read)>("usb_bulk_read");
    return noted(true, next(dev, ep, bytes, size, timeout));
}

extern "C" int usb_bulk_write(usb_dev_handle* dev, int ep, const char* bytes, int size, int timeout) {
    static auto* const next = next_definition<decltype(usb_bulk_write)>("usb_bulk_write");
    return noted(false, next(dev, ep, bytes, size, timeout));
}
