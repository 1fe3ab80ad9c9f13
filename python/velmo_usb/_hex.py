# SPDX-License-Identifier: MIT
"""A firmware text read as the library's loader reads it: records laid into
a 128 KiB image of 0xFF bytes, sent from offset 0 up to the last 256-byte
page that holds a byte other than 0xFF; and the records that loader takes
but that are almost always a mistake, judged as ``velmo hex-info`` judges
them (data after the end-of-file record, records that overlap with other
bytes)."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Dict, Iterator, List, Optional, Tuple

IMAGE_SIZE = 131072
PAGE_SIZE = 256
BLOCK_SIZE = 1024


@dataclass(frozen=True)
class Doubt:
    line: int
    reason: str  # "data_after_end" or "overlap"
    message: str


@dataclass(frozen=True)
class Judged:
    blocks: int
    doubt: Optional[Doubt]


def _records(text: str) -> Iterator[Tuple[int, int, int, int, bytes]]:
    """(line, count, address, type, data) for every line the loader reads:
    each ended by a line feed, the record at fixed positions. Raises
    ValueError (or IndexError) at a line the loader would refuse."""
    lines = text.split("\n")[:-1]  # an unterminated last line is not read
    for number, line in enumerate(lines, 1):
        if not line.startswith(":"):
            raise ValueError(f"line {number} is not a record")
        count = int(line[1:3], 16)
        record = bytes.fromhex(line[1 : 11 + 2 * count])
        if len(record) != count + 5:
            raise ValueError(f"line {number} is too short")
        yield number, count, record[1] << 8 | record[2], record[3], record[4 : 4 + count]


def judge(text: str) -> Judged:
    """The train's blocks for text as the library loads it, and its first
    doubtful record. Raises ValueError or IndexError for text the library's
    loader refuses, which is not judged further."""
    image = bytearray(b"\xff") * IMAGE_SIZE
    owner: Dict[int, int] = {}  # image offset: the line that loaded it
    segment_base = linear_base = end_line = 0
    doubts: List[Doubt] = []
    for number, count, address, kind, data in _records(text):
        if kind == 0x01 and end_line == 0:
            end_line = number
        elif kind == 0x02:
            segment_base = (data[0] << 8 | data[1]) << 4
        elif kind == 0x04:
            linear_base = (data[0] << 8 | data[1]) << 16
        if kind != 0x00 or count == 0:
            continue
        target = address + segment_base + linear_base
        if target + count > IMAGE_SIZE:
            raise ValueError(f"line {number} loads beyond 128 KiB")
        if end_line and not doubts:
            what = f"data after the end-of-file record of line {end_line} (two files joined?)"
            doubts.append(Doubt(number, "data_after_end", what))
        for at, value in enumerate(data, target):
            if at in owner and image[at] != value and not doubts:
                doubts.append(
                    Doubt(
                        number,
                        "overlap",
                        f"overlaps line {owner[at]}: the byte at 0x{at:05x} was 0x{image[at]:02x} there, "
                        f"0x{value:02x} here (a file laid over another?)",
                    )
                )
            owner[at] = number
            image[at] = value
    end = len(image.rstrip(b"\xff"))
    extent = -(-end // PAGE_SIZE) * PAGE_SIZE
    return Judged(-(-extent // BLOCK_SIZE), doubts[0] if doubts else None)
