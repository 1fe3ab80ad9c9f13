// SPDX-License-Identifier: MIT
// Arbitrary bytes as Intel HEX text.
#include <cstddef>
#include <cstdint>

#include "hex_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_hex_text(data, size);
    return 0;
}
