# SPDX-License-Identifier: MIT
"""The exceptions of the package: one class per result code of the library,
all under :class:`VelmoError`, each carrying ``.code`` and ``.name``.

Codes, names and meanings come from the library's header (``velmo_usb.h``),
read when the package was built; a code added there without a class here
still raises a :class:`VelmoError` with its name.
"""

from __future__ import annotations

import sys
from typing import Dict, Optional, Tuple, Type

from . import _codes

_LIBUSB_CODES: Dict[int, Tuple[str, str]] = _codes.LIBUSB_CODES["win32" if sys.platform == "win32" else "other"]


def describe(code: int) -> Tuple[Optional[str], Optional[str]]:
    """The name and meaning of a result code, the library's or libusb's;
    ``(None, None)`` for a value neither table holds."""
    entry = _codes.RESULT_CODES.get(code) or _LIBUSB_CODES.get(code)
    return (entry[0], entry[1]) if entry else (None, None)


class VelmoError(Exception):
    """A failure of the library, of libusb beneath it, or of the package.

    ``code`` is the library's (or libusb's) negative result code, ``name`` its
    name as the header gives it (``"ERR_QUEUE_FULL"``, ``"ENODEV"``); both are
    ``None`` for failures of the package itself (:class:`AlreadyOpenError`,
    :class:`ClosedError`).
    """

    #: The code a subclass stands for; None: any.
    result_name: Optional[str] = None

    def __init__(self, code: Optional[int] = None, message: Optional[str] = None) -> None:
        self.code: Optional[int] = code
        name, meaning = describe(code) if code is not None else (None, None)
        self.name: Optional[str] = name
        if message is None:
            message = f"{name} ({code}): {meaning}" if name else f"result {code}"
        super().__init__(message)


class DeviceNotOpenError(VelmoError):
    result_name = "ERR_DEVICE_NOT_OPEN"


class DeviceNotFoundError(VelmoError):
    result_name = "ERR_DEVICE_NOT_FOUND"


class SetConfigurationError(VelmoError):
    """Selecting the device's configuration failed. Usually this user may
    not write to the device node: install the udev rules (``velmo
    udev-rules`` prints them and how)."""

    result_name = "ERR_SET_CONFIGURATION"


class ClaimInterfaceError(VelmoError):
    """Claiming the device's interface failed. Usually another program (a
    second rig, a stale test) or a kernel driver holds it."""

    result_name = "ERR_CLAIM_INTERFACE"


class RejectedError(VelmoError):
    """The device answered a request negatively (or with a wrong checksum)
    three times; the library then dropped every queued request.

    ``block`` is the 1-based block of the train that was rejected, ``None``
    for a command; ``command`` the request's command word, or the train's
    first block code (0x00D1 for an image, 0x00C1 for firmware).
    """

    result_name = "ERR_RESPONSE_REJECTED"

    def __init__(self, command: int, block: Optional[int] = None, message: Optional[str] = None) -> None:
        self.command = command
        self.block = block
        if message is None:
            what = f"block {block} of the train" if block is not None else f"command 0x{command:04x}"
            message = f"{what} was rejected three times (ERR_RESPONSE_REJECTED)"
        super().__init__(code_named("ERR_RESPONSE_REJECTED"), message)


class DroppedError(RejectedError):
    """The request was still queued when an earlier one was rejected, and
    the library dropped it with the queue; it was never answered."""

    def __init__(self, command: int, block: Optional[int] = None) -> None:
        what = f"block {block} of the train" if block is not None else f"command 0x{command:04x}"
        super().__init__(command, block, f"{what} was dropped: an earlier request was rejected")


class NoDeviceError(VelmoError):
    result_name = "ERR_NO_DEVICE"


class QueueFullError(VelmoError):
    result_name = "ERR_QUEUE_FULL"


class PayloadTooLargeError(VelmoError):
    result_name = "ERR_PAYLOAD_TOO_LARGE"


class FirmwareInvalidError(VelmoError):
    """The firmware text was refused before anything was sent.

    ``line`` is the 1-based line that was refused and ``reason`` why, as
    ``velmo hex-info`` names them: ``"data_after_end"`` (a data record after
    the end-of-file record, which the library would load), ``"overlap"`` (a
    record that gives bytes an earlier one loaded other values, which the
    library would overwrite), ``"no_data"`` (nothing to send, ``line`` None);
    both are None when the library's loader refused the text itself.
    """

    result_name = "ERR_FIRMWARE_INVALID"

    def __init__(
        self,
        code: Optional[int] = None,
        message: Optional[str] = None,
        line: Optional[int] = None,
        reason: Optional[str] = None,
    ) -> None:
        self.line = line
        self.reason = reason
        super().__init__(code_named("ERR_FIRMWARE_INVALID") if code is None else code, message)


class CannotStartError(VelmoError):
    result_name = "ERR_CANNOT_START"


class InvalidArgumentError(VelmoError):
    result_name = "ERR_INVALID_ARGUMENT"


class VelmoTimeoutError(VelmoError, TimeoutError):
    """No answer came within the time-out the caller gave. The request
    stays queued: the answer that comes for it later is its own."""

    def __init__(self, message: str) -> None:
        super().__init__(message=message)


class UsbError(VelmoError):
    """A code of libusb that the library passed on (``name`` as ``"EIO"``)."""


class DeviceGoneError(UsbError):
    """The device went away (ENODEV, or ENXIO where libusb 0.1 runs over
    libusb-1.0): unplugged or reset. The connection is of no further use;
    close it and open a new one."""


class AlreadyOpenError(VelmoError):
    """The library holds one connection per process, and one is open."""


class ClosedError(VelmoError):
    """The device was closed (or lost) before the request was answered."""


def code_named(name: str) -> int:
    """The code the header names ``name`` ("ERR_QUEUE_FULL", "ENODEV")."""
    for table in (_codes.RESULT_CODES, _LIBUSB_CODES):
        for code, (entry_name, _) in table.items():
            if entry_name == name:
                return code
    raise LookupError(f"the header has no result code {name}")


_CODED: Tuple[Type[VelmoError], ...] = (
    DeviceNotOpenError,
    DeviceNotFoundError,
    SetConfigurationError,
    ClaimInterfaceError,
    NoDeviceError,
    QueueFullError,
    PayloadTooLargeError,
    FirmwareInvalidError,
    CannotStartError,
    InvalidArgumentError,
)
_BY_CODE: Dict[int, Type[VelmoError]] = {
    code_named(cls.result_name): cls for cls in _CODED if cls.result_name is not None
}
_DEVICE_GONE = (code_named("ENODEV"), code_named("ENXIO"))


def error_for(code: int) -> VelmoError:
    """The exception for a negative result of one of the library's functions.
    (A rejection is reported by the error callback, never as a result: see
    :class:`RejectedError`.)"""
    cls = _BY_CODE.get(code)
    if cls is not None:
        return cls(code)
    if code in _DEVICE_GONE:
        return DeviceGoneError(code)
    if code in _LIBUSB_CODES:
        return UsbError(code)
    return VelmoError(code)
