# SPDX-License-Identifier: MIT
"""Writes velmo_usb/_codes.py from the library's public header.

The result codes, their names and meanings, and the version are written
once, in include/velmo_usb.h; the package reads them from the module this
script generates, at build time, so that it never holds a copy of its own.

    python3 header_codes.py path/to/velmo_usb.h path/to/_codes.py
"""

from __future__ import annotations

import pprint
import re
import sys
from pathlib import Path


def read_header(text: str) -> dict[str, object]:
    """The tables of the header as plain values."""
    text = text.replace("\\\n", " ")
    enum = {name: int(value) for name, value in re.findall(r"^\s*(ERR_\w+)\s*=\s*(-?\d+)", text, re.M)}
    string = r'"((?:[^"\\]|\\.)*)"'
    library_rows = re.search(r"#define VELMO_RESULT_CODES\(X\)(.*)", text)
    libusb_rows = re.search(r"#define VELMO_LIBUSB_CODES\(X\)(.*)", text)
    if library_rows is None or libusb_rows is None:
        raise SystemExit("the header has no table of result codes")
    library = re.findall(r"X\((ERR_\w+),\s*" + string + r"\)", library_rows.group(1))
    if {name for name, _ in library} != set(enum):
        raise SystemExit(f"the header's table and its enum disagree: {sorted(enum)} against {library}")
    timed_out = re.search(
        r"#if defined\(_WIN32\)\s*#define VELMO_LIBUSB_TIMED_OUT \((-\d+)\)\s*#else\s*"
        r"#define VELMO_LIBUSB_TIMED_OUT \((-\d+)\)",
        text,
    )
    if timed_out is None:
        raise SystemExit("the header has no VELMO_LIBUSB_TIMED_OUT for both platforms")
    libusb: dict[str, dict[int, tuple[str, str]]] = {"win32": {}, "other": {}}
    for value, name, meaning in re.findall(
        r"X\((VELMO_LIBUSB_TIMED_OUT|-\d+),\s*\"(\w+)\",\s*" + string + r"\)", libusb_rows.group(1)
    ):
        for platform, timed_out_value in (("win32", timed_out.group(1)), ("other", timed_out.group(2))):
            code = int(timed_out_value if value == "VELMO_LIBUSB_TIMED_OUT" else value)
            libusb[platform][code] = (name, meaning)
    version = tuple(
        int(re.search(r"#define VELMO_USB_VERSION_" + part + r" (\d+)", text).group(1))  # type: ignore[union-attr]
        for part in ("MAJOR", "MINOR", "PATCH")
    )
    return {
        "VERSION": version,
        "RESULT_CODES": {enum[name]: (name, meaning) for name, meaning in library},
        "LIBUSB_CODES": libusb,
    }


def module_text(header: Path) -> str:
    values = read_header(header.read_text(encoding="utf-8"))
    lines = [
        f'"""Generated from {header.name} when the package was built; do not edit."""',
        "",
        "from typing import Dict, Tuple",
        "",
    ]
    types = {
        "VERSION": "Tuple[int, int, int]",
        "RESULT_CODES": "Dict[int, Tuple[str, str]]",
        "LIBUSB_CODES": "Dict[str, Dict[int, Tuple[str, str]]]",
    }
    for name, value in values.items():
        lines.append(f"{name}: {types[name]} = {pprint.pformat(value, width=100, sort_dicts=True)}")
    return "\n".join(lines) + "\n"


def main() -> None:
    header, output = Path(sys.argv[1]), Path(sys.argv[2])
    text = module_text(header)
    if not output.exists() or output.read_text(encoding="utf-8") != text:
        output.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
