# SPDX-License-Identifier: MIT
"""The hosts of the README's "Writing a host", as a reader copies them: a C
host, a C++ host and a Python script, each under 30 lines, built against
this build's library (VELMO_USB_LIBRARY) or the installed one (pkg-config),
and run against the simulated device with faults on."""

from __future__ import annotations

import os
import re
import shlex
import subprocess
import sys
from pathlib import Path
from typing import Dict, List

import pytest

REPO = Path(__file__).resolve().parents[2]
FAULTS = "delay=20,silence=7,reject=5,corrupt=11,junk=3"


def readme_hosts() -> Dict[str, str]:
    text = (REPO / "README.md").read_text(encoding="utf-8")
    section = text[text.index("## Writing a host") : text.index("### Without a device")]
    return dict(re.findall(r"```(c|cpp|python)\n(.*?)```", section, re.S))


def build_flags() -> List[str]:
    library = os.environ.get("VELMO_USB_LIBRARY")
    if library:
        return [f"-I{REPO / 'include'}", library, f"-Wl,-rpath,{Path(library).parent}"]
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "velmo_usb"], capture_output=True, text=True, check=True)
    return shlex.split(flags.stdout)


def run_host(command: List[str]) -> str:
    environment = dict(os.environ, VELMO_SIM_FAULTS=FAULTS)
    done = subprocess.run(command, capture_output=True, text=True, timeout=60, env=environment)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


@pytest.mark.parametrize(
    "language, compiler, expected",
    [
        ("c", ["cc", "-std=c11"], "command 0x0042: ok 1, status 0x01, data 01 02 03\n"),
        ("cpp", ["c++", "-std=c++17"], "image: every block acknowledged\n"),
    ],
)
def test_the_compiled_hosts(language: str, compiler: List[str], expected: str, tmp_path: Path) -> None:
    source = readme_hosts()[language]
    assert len(source.splitlines()) < 30
    path = tmp_path / f"host.{language}"
    path.write_text(source, encoding="utf-8")
    subprocess.run(
        compiler + ["-Wall", "-Wextra", "-Werror", str(path), "-o", str(tmp_path / "host")] + build_flags(), check=True
    )
    assert expected in run_host([str(tmp_path / "host")])


def test_the_python_script(tmp_path: Path) -> None:
    source = readme_hosts()["python"]
    assert len(source.splitlines()) < 30
    (tmp_path / "rig.py").write_text(source, encoding="utf-8")
    output = run_host([sys.executable, str(tmp_path / "rig.py")])
    assert "command 0x0042: status 0x01, data 01 02 03\n" in output
    assert output.endswith("block 5 of 5\nimage: 5 blocks acknowledged\n")
