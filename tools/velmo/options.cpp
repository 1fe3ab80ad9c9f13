// SPDX-License-Identifier: MIT
#include "options.h"

#include <cmath>

#include "exit_codes.h"

namespace velmo::tool {

std::chrono::milliseconds as_ms(double seconds) {
    return std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000.0)));
}

std::string exit_code_text() {
    std::string text = "Exit codes:\n";
    for (const exit_code_row_t& row : exit_code_table) {
        std::string code = std::to_string(row.code);
        code.resize(4, ' ');
        text += "  " + code + row.meaning + "\n";
    }
    return text;
}

}  // namespace velmo::tool
