# SPDX-License-Identifier: MIT
"""open(device=...) on a rig of two simulated devices, the second of which
refuses every request: which one answers tells which one was opened."""

from __future__ import annotations

from typing import Any, Callable, Dict, List

import pytest

import velmo_usb
from scenarios import _outcome_of_call


def answers_of(selections: List[str]) -> Dict[str, Any]:
    """A command to the device of each selection, one after the other."""
    outcomes: Dict[str, Any] = {}
    for selection in selections:

        def ask(chosen: str = selection) -> Any:
            with velmo_usb.open(device=chosen) as device:
                return device.send(0x42, b"\x01", timeout=5).data

        outcomes[selection] = _outcome_of_call(ask)
    return outcomes


def test_open_takes_the_device_named_in_each_form(
    with_faults: Callable[..., Any], monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setenv("VELMO_SIM_DEVICES", "2")
    named = ["1-1", "001/002", "serial=VELMO-SIM-0001", "1-2", "/dev/bus/usb/001/003", "serial=VELMO-SIM-0002"]
    outcomes = with_faults("2:refuse=1", answers_of, named + ["1-9", "nonsense"])
    for first in named[:3]:
        assert outcomes[first] == {"result": b"\x01"}, first
    for second in named[3:]:
        assert outcomes[second]["name"] == "ERR_RESPONSE_REJECTED", second
    for nothing in ["1-9", "nonsense"]:
        assert outcomes[nothing]["error"] == "DeviceNotFoundError", nothing
