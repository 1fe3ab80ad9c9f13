// SPDX-License-Identifier: MIT
#include "options.h"

#include <cmath>

#include "exit_codes.h"
#include "terminal.h"

namespace velmo::tool {

// Rounds seconds to the nearest millisecond, so 1.2346 gives 1235, and lays the exit code table
// out in two columns for a given width.
std::chrono::milliseconds as_ms(double seconds) {
    return std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000.0)));
}

std::string exit_code_text(size_t width) {
    constexpr size_t indent = 8;  // "  NNN   "
    std::string text = "Exit codes:\n";
    for (const exit_code_row_t& row : exit_code_table) {
        std::string code = "  " + std::to_string(row.code);
        code.resize(indent, ' ');
        // The width must exceed indent, as the subtraction is unsigned.
        std::string meaning = wrap_text(row.meaning, width - indent);
        // Continuation lines are indented to start under the meaning's first.
        for (size_t at = meaning.find('\n'); at != std::string::npos; at = meaning.find('\n', at + 1)) {
            meaning.insert(at + 1, indent, ' ');
        }
        text += code + meaning + "\n";
    }
    return text;
}

}  // namespace velmo::tool
