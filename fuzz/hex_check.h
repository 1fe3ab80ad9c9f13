// SPDX-License-Identifier: MIT
// The property both HEX fuzz targets check: the loader agrees with the
// second reading on every text, in its verdict, in the line it names when
// the text fails and, when the text loads, in every image byte and the
// extent.
#pragma once

#include <cstddef>
#include <cstdint>

void check_hex_text(const uint8_t* data, size_t size);
