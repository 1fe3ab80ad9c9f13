# SPDX-License-Identifier: MIT
"""How many blocks the library sends for a firmware text, read as its
loader reads it: records laid into a 128 KiB image of 0xFF bytes, sent from
offset 0 up to the last 256-byte page that holds a byte other than 0xFF."""

from __future__ import annotations

IMAGE_SIZE = 131072
PAGE_SIZE = 256
BLOCK_SIZE = 1024


def firmware_blocks(text: str) -> int:
    """Blocks of the train for text, which the library accepted (its
    SetFirmware returned 0); records it would refuse are not looked for."""
    image = bytearray(b"\xff") * IMAGE_SIZE
    segment_base = linear_base = 0
    for line in text.split("\n"):
        line = line.strip(" \t\r\0\x1a")
        if not line.startswith(":"):
            continue
        record = bytes.fromhex(line[1:])
        count, address, kind = record[0], record[1] << 8 | record[2], record[3]
        data = record[4 : 4 + count]
        if kind == 0x00:
            target = address + segment_base + linear_base
            image[target : target + count] = data
        elif kind == 0x02:
            segment_base = (data[0] << 8 | data[1]) << 4
        elif kind == 0x04:
            linear_base = (data[0] << 8 | data[1]) << 16
    end = len(image.rstrip(b"\xff"))
    extent = -(-end // PAGE_SIZE) * PAGE_SIZE
    return -(-extent // BLOCK_SIZE)
