// The engine's bulk transfers as the real libusb 0.1 returned them. That
// library keeps no record, so this program defines usb_bulk_read and
// usb_bulk_write itself: the dynamic linker binds the shared library's calls
// (and the static core's) to them, and each passes its call on to the next
// definition, libusb's own, and notes the result.
#pragma once

#include <vector>

#include "engine_bench.h"

std::vector<bench_transfer_t> recorded_transfers();
void clear_recorded_transfers();
