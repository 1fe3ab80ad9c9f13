# SPDX-License-Identifier: MIT
"""Drive the velmo USB bulk device from Python, through the velmo_usb library.

    import velmo_usb

    with velmo_usb.open() as device:
        answer = device.send(0x42, b"\\x01\\x02\\x03")
        print(answer.status, answer.accepted, answer.data.hex())

The library is found with ctypes.util.find_library("velmo_usb"), or named by
the environment variable VELMO_USB_LIBRARY. The library calls back on its
own receive thread; this package never runs code of yours there (see
velmo_usb.device).
"""

from __future__ import annotations

from typing import Optional

from . import _codes
from .device import Answer, Device, ErrorHandler, Progress, open_device
from .errors import (
    AlreadyOpenError,
    CannotStartError,
    ClaimInterfaceError,
    ClosedError,
    DeviceGoneError,
    DeviceNotFoundError,
    DeviceNotOpenError,
    DroppedError,
    FirmwareInvalidError,
    InvalidArgumentError,
    NoDeviceError,
    PayloadTooLargeError,
    QueueFullError,
    RejectedError,
    SetConfigurationError,
    UsbError,
    VelmoError,
    VelmoTimeoutError,
    describe,
    error_for,
)

#: The version of the header the package was built from.
__version__ = "%d.%d.%d" % _codes.VERSION


def open(  # noqa: A001 - the package's verb
    on_error: Optional[ErrorHandler] = None, device: Optional[str] = None
) -> Device:
    """Opens the connection to the device (the library's CreateDevice).

    The library holds one connection per process: while a Device is open,
    another open() raises AlreadyOpenError. Use the Device as a context
    manager, or call its close(). Raises DeviceNotFoundError (and the other
    errors of CreateDevice) when the device cannot be opened, OSError when
    the library cannot be loaded.

    on_error(error), if given, hears of transfer failures the library
    outlives (a write that timed out), and of the device going away; it is
    called on the package's dispatcher thread.

    device, if given, chooses one of several devices on the bus, in the
    forms of the VELMO_USB_DEVICE variable: "001/007" (bus and device, also
    "/dev/bus/usb/001/007"), a port path such as "1-3.2", or
    "serial=TEXT". A device that is not there, or a value in none of these
    forms, raises DeviceNotFoundError. None: the variable as the process
    has it, or else the first device found.
    """
    return open_device(on_error, device)


__all__ = [
    "AlreadyOpenError",
    "Answer",
    "CannotStartError",
    "ClaimInterfaceError",
    "ClosedError",
    "Device",
    "DeviceGoneError",
    "DeviceNotFoundError",
    "DeviceNotOpenError",
    "DroppedError",
    "ErrorHandler",
    "FirmwareInvalidError",
    "InvalidArgumentError",
    "NoDeviceError",
    "PayloadTooLargeError",
    "Progress",
    "QueueFullError",
    "RejectedError",
    "SetConfigurationError",
    "UsbError",
    "VelmoError",
    "VelmoTimeoutError",
    "describe",
    "error_for",
    "open",
]
