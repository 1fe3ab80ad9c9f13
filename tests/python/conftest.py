# SPDX-License-Identifier: MIT
"""The tests run in an interpreter that `velmo simulate` started: the
library finds the simulated device, without faults. A case that needs
faults runs its scenario (a function of scenarios.py) in a fresh
interpreter whose stand-in reads them from VELMO_SIM_FAULTS."""

from __future__ import annotations

import multiprocessing
import os
from concurrent.futures import ProcessPoolExecutor
from typing import Any, Callable

import pytest

FAULTS = "VELMO_SIM_FAULTS"


def pytest_collection_modifyitems(config: pytest.Config, items: list[pytest.Item]) -> None:
    if FAULTS not in os.environ:
        skip = pytest.mark.skip(reason="run through `velmo simulate -- python3 -m pytest ...`")
        for item in items:
            item.add_marker(skip)


@pytest.fixture
def with_faults() -> Callable[..., Any]:
    """with_faults(faults, scenario, *args): what scenario returns, run in an
    interpreter of its own against the simulated device with those faults."""

    def run(faults: str, scenario: Callable[..., Any], *args: Any) -> Any:
        saved = os.environ[FAULTS]
        os.environ[FAULTS] = faults
        try:
            with ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("spawn")) as pool:
                return pool.submit(scenario, *args).result(timeout=120)
        finally:
            os.environ[FAULTS] = saved

    return run
