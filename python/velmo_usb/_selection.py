# SPDX-License-Identifier: MIT
"""open(device=...): the library reads which device to open from
VELMO_USB_DEVICE when CreateDevice runs, so the variable holds the
selection for that call and is given back afterwards."""

import contextlib
import os
from typing import Iterator, Optional

VARIABLE = "VELMO_USB_DEVICE"


@contextlib.contextmanager
def selected(device: Optional[str]) -> Iterator[None]:
    """While the block runs, the library selects device; None leaves the
    variable as the process has it."""
    if device is None:
        yield
        return
    earlier = os.environ.get(VARIABLE)
    os.environ[VARIABLE] = device
    try:
        yield
    finally:
        if earlier is None:
            del os.environ[VARIABLE]
        else:
            os.environ[VARIABLE] = earlier
