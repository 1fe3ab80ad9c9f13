// SPDX-License-Identifier: MIT
// libusb 0.1's declarations on Linux: the system's own header.
#pragma once

#include <usb.h>
