// Every result code the library or libusb can hand the tool, by name and
// with one sentence, so that no failure is reported as a bare number.
#pragma once

#include <cstdint>
#include <string>

namespace velmo::tool {

// "ERR_RESPONSE_REJECTED (-104): the device rejected a request three times"
std::string result_text(int32_t code);

}  // namespace velmo::tool
