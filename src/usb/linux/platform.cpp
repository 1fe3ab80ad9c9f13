// Linux: libusb 0.1 is linked into the library, so it is always reachable,
// and the timer needs no help.
#include <cerrno>

#include "usb/device.h"
#include "usb/platform.h"

namespace velmo {

const int32_t device_timed_out = -ETIMEDOUT;

libusb01_t::~libusb01_t() = default;

bool libusb01_t::load() noexcept {
    functions_ = {
        usb_init,     usb_find_busses,       usb_find_devices,    usb_get_busses,        usb_open,
        usb_close,    usb_set_configuration, usb_claim_interface, usb_release_interface, usb_bulk_write,
        usb_bulk_read};
    return true;
}

fine_timer_t::fine_timer_t() noexcept = default;

fine_timer_t::~fine_timer_t() = default;

}  // namespace velmo
