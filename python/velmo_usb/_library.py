# SPDX-License-Identifier: MIT
"""Finding and loading the shared library, and its seven functions' types."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from typing import Any, Callable, Optional, cast

#: Names the library to load, a path or a file name, ahead of the search.
LIBRARY_VARIABLE = "VELMO_USB_LIBRARY"

_WINDOWS = sys.platform == "win32"
# The DLL and its callbacks are __stdcall on Windows, plain C elsewhere.
_FUNCTYPE = cast(Callable[..., Any], getattr(ctypes, "WINFUNCTYPE", None) if _WINDOWS else ctypes.CFUNCTYPE)

ResponseCallback = _FUNCTYPE(None, ctypes.c_uint16, ctypes.c_uint8, ctypes.POINTER(ctypes.c_uint8), ctypes.c_uint32)
ErrorCallback = _FUNCTYPE(None, ctypes.c_int32, ctypes.c_int32)

_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None


def _locate() -> str:
    named = os.environ.get(LIBRARY_VARIABLE)
    if named:
        return named
    found = ctypes.util.find_library("velmo_usb")
    if found is None:
        raise OSError(
            "the velmo_usb library was not found: install it (libvelmo-usb0), or name it in "
            f"{LIBRARY_VARIABLE}"
        )
    return found


def _declare(library: ctypes.CDLL) -> None:
    u8p = ctypes.POINTER(ctypes.c_uint8)
    i32, u32 = ctypes.c_int32, ctypes.c_uint32
    signatures = {
        "CreateDevice": (i32, [ResponseCallback, ErrorCallback]),
        "DestroyDevice": (None, []),
        "SendCommand": (i32, [i32, u8p, u32]),
        "SetImageFull": (i32, [u8p, u32]),
        "SetFirmware": (i32, [ctypes.c_char_p, u32]),
        "SetData": (i32, [u8p, i32]),
        "GetData": (i32, [u8p, i32]),
    }
    for name, (result, arguments) in signatures.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments


def load() -> ctypes.CDLL:
    """The library, loaded on first use. Raises OSError when it cannot be."""
    global _library
    with _lock:
        if _library is None:
            if _WINDOWS and sys.maxsize > 2**32:
                raise OSError(
                    "velmo_usb.dll is a 32-bit DLL: run this script with a 32-bit Python "
                    "(this one is 64-bit)"
                )
            path = _locate()
            library: ctypes.CDLL = ctypes.WinDLL(path) if _WINDOWS else ctypes.CDLL(path)  # type: ignore[attr-defined]
            _declare(library)
            _library = library
        return _library
