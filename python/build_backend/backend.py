# SPDX-License-Identifier: MIT
"""A build backend of the standard library alone, so that
``pip install ./python`` needs nothing from a package index: it packs the
package and the module of result codes generated from the library's header
(header_codes.py) into a wheel. Run as a script, it lays the same files out
in a folder, as a wheel installer would: the build installs the package so.

The header is looked for beside this folder (../include/velmo_usb.h, in the
source tree), then where VELMO_USB_HEADER names it, then installed.
"""

from __future__ import annotations

import base64
import hashlib
import os
import sys
import tomllib
import zipfile
from pathlib import Path
from typing import Any, Dict, List, Optional

sys.path.insert(0, str(Path(__file__).parent))
import header_codes  # noqa: E402

_ROOT = Path(__file__).resolve().parent.parent
_NAME = "velmo_usb"


def _header() -> Path:
    candidates = [_ROOT.parent / "include" / "velmo_usb.h", _ROOT / "include" / "velmo_usb.h"]
    if os.environ.get("VELMO_USB_HEADER"):
        candidates.insert(0, Path(os.environ["VELMO_USB_HEADER"]))
    candidates.append(Path("/usr/include/velmo_usb.h"))
    for candidate in candidates:
        if candidate.is_file():
            return candidate
    raise RuntimeError("velmo_usb.h not found: set VELMO_USB_HEADER to the library's header")


def _version() -> str:
    text = header_codes.module_text(_header())
    namespace: Dict[str, Any] = {}
    exec(text, namespace)  # the generated module: plain literals
    return "%d.%d.%d" % namespace["VERSION"]


def _metadata(version: str) -> str:
    """METADATA from pyproject.toml's [project] table, the one place it is written."""
    with open(_ROOT / "pyproject.toml", "rb") as file:
        project = tomllib.load(file)["project"]
    readme = (_ROOT / project["readme"]).read_text(encoding="utf-8")
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {version}",
        f"Summary: {project['description']}",
        f"License: {project['license']['text']}",
        *(f"Classifier: {classifier}" for classifier in project.get("classifiers", [])),
        f"Requires-Python: {project['requires-python']}",
        "Description-Content-Type: text/markdown",
    ]
    return "\n".join(lines) + "\n\n" + readme


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _installed_files() -> Dict[str, bytes]:
    """The files a wheel holds, by their path under site-packages: the
    package, its generated module of codes and its .dist-info."""
    version = _version()
    files: Dict[str, bytes] = {}
    for path in sorted((_ROOT / _NAME).iterdir()):
        if path.suffix in (".py", ".typed") and path.name != "_codes.py":
            files[f"{_NAME}/{path.name}"] = path.read_bytes()
    files[f"{_NAME}/_codes.py"] = header_codes.module_text(_header()).encode()
    info = f"{_NAME}-{version}.dist-info"
    files[f"{info}/METADATA"] = _metadata(version).encode()
    files[f"{info}/WHEEL"] = b"Wheel-Version: 1.0\nGenerator: velmo_usb\nRoot-Is-Purelib: true\nTag: py3-none-any\n"
    files[f"{info}/top_level.txt"] = f"{_NAME}\n".encode()
    record = [_record_line(name, data) for name, data in files.items()] + [f"{info}/RECORD,,"]
    files[f"{info}/RECORD"] = ("\n".join(record) + "\n").encode()
    return files


def get_requires_for_build_wheel(config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return []


def build_wheel(
    wheel_directory: str,
    config_settings: Optional[Dict[str, Any]] = None,
    metadata_directory: Optional[str] = None,
) -> str:
    files = _installed_files()
    wheel = f"{_NAME}-{_version()}-py3-none-any.whl"
    with zipfile.ZipFile(Path(wheel_directory) / wheel, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in files.items():
            archive.writestr(name, data)
    return wheel


def build_sdist(sdist_directory: str, config_settings: Optional[Dict[str, Any]] = None) -> str:
    import tarfile

    version = _version()
    base = f"{_NAME}-{version}"
    sdist = f"{base}.tar.gz"
    with tarfile.open(Path(sdist_directory) / sdist, "w:gz") as archive:
        for path in sorted(_ROOT.rglob("*")):
            if path.is_file() and "__pycache__" not in path.parts and path.name != "_codes.py":
                archive.add(path, f"{base}/{path.relative_to(_ROOT)}")
        # Built elsewhere, the sdist carries the header it was made from.
        archive.add(_header(), f"{base}/include/velmo_usb.h")
    return sdist


if __name__ == "__main__":
    # The build installs the package as a wheel installer would, into the
    # folder named, with the same .dist-info as the wheel.
    if len(sys.argv) != 2:
        raise SystemExit("usage: backend.py SITE_PACKAGES_DIR")
    for name, data in _installed_files().items():
        target = Path(sys.argv[1]) / name
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)
