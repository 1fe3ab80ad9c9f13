// SPDX-License-Identifier: MIT
// libusb0.dll names no ports: on Windows a device is selected by its bus
// and device names or its serial number.
#include "usb/selection.h"

namespace velmo {

std::string port_path_of(const struct usb_device*) { return {}; }

}  // namespace velmo
