# SPDX-License-Identifier: MIT
"""The hosts of the README's "Writing a host", as a reader copies them: a C
host, a C++ host and a Python script, each under 30 lines, built against
this build's library (VELMO_USB_LIBRARY) or the installed one (pkg-config),
and run against the simulated device with faults on: faults it outlives,
and faults that must end it with a failure it names."""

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


def run_host(command: List[str], faults: str = FAULTS) -> "subprocess.CompletedProcess[str]":
    environment = dict(os.environ, VELMO_SIM_FAULTS=faults)
    return subprocess.run(command, capture_output=True, text=True, timeout=60, env=environment)


COMPILERS = {"c": ["cc", "-std=c11"], "cpp": ["c++", "-std=c++17"]}


@pytest.fixture(scope="module")
def compiled_hosts(tmp_path_factory: pytest.TempPathFactory) -> Dict[str, Path]:
    built = {}
    for language, compiler in COMPILERS.items():
        source = readme_hosts()[language]
        assert len(source.splitlines()) < 30
        directory = tmp_path_factory.mktemp(language)
        path = directory / f"host.{language}"
        path.write_text(source, encoding="utf-8")
        flags = ["-Wall", "-Wextra", "-Werror", str(path), "-o", str(directory / "host")]
        subprocess.run(compiler + flags + build_flags(), check=True)
        built[language] = directory / "host"
    return built


# Where each host's output must show (stdout for success, where the host
# prints failures otherwise) and its exit code.
@pytest.mark.parametrize(
    "language, faults, code, expected",
    [
        ("c", FAULTS, 0, "command 0x0042: ok 1, status 0x01, data 01 02 03\n"),
        ("c", "refuse=1", 1, "command 0x0042: ERR_RESPONSE_REJECTED\n"),
        ("c", "silence=1", 1, "command 0x0042: no answer within 5 s\n"),
        ("c", "unplug=0", 1, "command 0x0042: ENODEV\n"),
        ("cpp", FAULTS, 0, "image: every block acknowledged\n"),
        ("cpp", "refuse=2", 1, "image: ERR_RESPONSE_REJECTED\n"),
        ("cpp", "unplug=2", 1, "image: ENODEV\n"),
    ],
    ids=["c", "c_rejected", "c_unanswered", "c_unplugged", "cpp", "cpp_rejected", "cpp_unplugged"],
)
def test_the_compiled_hosts(
    compiled_hosts: Dict[str, Path], language: str, faults: str, code: int, expected: str
) -> None:
    done = run_host([str(compiled_hosts[language])], faults)
    assert done.returncode == code, done.stdout + done.stderr
    assert expected in done.stdout + done.stderr


def test_the_python_script(tmp_path: Path) -> None:
    source = readme_hosts()["python"]
    assert len(source.splitlines()) < 30
    (tmp_path / "rig.py").write_text(source, encoding="utf-8")
    done = run_host([sys.executable, str(tmp_path / "rig.py")])
    assert done.returncode == 0, done.stderr
    assert "command 0x0042: status 0x01, data 01 02 03\n" in done.stdout
    assert done.stdout.endswith("block 5 of 5\nimage: 5 blocks acknowledged\n")
    rejected = run_host([sys.executable, str(tmp_path / "rig.py")], "refuse=2")
    assert (rejected.returncode, rejected.stderr) == (1, "image: block 1 rejected (ERR_RESPONSE_REJECTED)\n")
