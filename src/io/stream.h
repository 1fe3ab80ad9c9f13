// SPDX-License-Identifier: MIT
// The one byte-stream interface. Results are byte counts; 0 means nothing
// moved, whatever the reason (streams carry no error codes in results).
#pragma once

#include <cstdint>

namespace velmo {

class io_stream_t {
public:
    virtual uint32_t read(uint8_t* buffer, uint32_t length) = 0;
    virtual uint32_t write(const uint8_t* buffer, uint32_t length) = 0;
    // 0 when there is nothing to report.
    virtual int32_t status() = 0;
    virtual ~io_stream_t() = default;
};

}  // namespace velmo
