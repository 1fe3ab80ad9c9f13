// SPDX-License-Identifier: MIT
#include "terminal.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <sstream>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace velmo::tool {
namespace {

constexpr size_t least_columns = 40;

// Returns 0 when the stream has no width to give, which terminal_columns takes as a cue to use its
// fallback.
size_t own_width(std::FILE* stream) {
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (GetConsoleScreenBufferInfo(console, &info) != 0) {
        // Both edges lie inside the window, hence the 1: Left 0 and Right 119 make 120 columns.
        return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    }
#else
    winsize size{};
    if (isatty(fileno(stream)) != 0 && ioctl(fileno(stream), TIOCGWINSZ, &size) == 0) {
        return size.ws_col;
    }
#endif
    return 0;
}

}  // namespace

size_t terminal_columns(std::FILE* stream, size_t fallback) {
    size_t columns = 0;
    if (const char* text = std::getenv("COLUMNS"); text != nullptr) {
        const char* end = text + std::strlen(text);
        // The whole of COLUMNS must be a number: "120x" stops short of the end and counts as
        // unset. An empty or overflowing value leaves columns at 0, with the same effect.
        if (std::from_chars(text, end, columns).ptr != end) {
            columns = 0;
        }
    }
    if (columns == 0) {
        columns = own_width(stream);
    }
    if (columns == 0) {
        columns = fallback;
    }
    return columns < least_columns ? least_columns : columns;
}

bool terminal_takes_escapes() {
    const char* term = std::getenv("TERM");
    return term == nullptr || std::strcmp(term, "dumb") != 0;
}

std::string wrap_text(const std::string& text, size_t width) {
    std::string out;
    std::istringstream paragraphs(text);
    for (std::string paragraph; std::getline(paragraphs, paragraph);) {
        std::istringstream words(paragraph);
        std::string line;
        for (std::string word; words >> word;) {
            // The 1 is the joining space: at width 10, "hello" and "world" need 11 and are split.
            // A word longer than width is never cut; it overruns on a line of its own.
            if (!line.empty() && line.size() + 1 + word.size() > width) {
                out += line + "\n";
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
        }
        out += line + "\n";
    }
    // Empty text yields no paragraph, and pop_back on an empty string is undefined.
    if (!out.empty()) {
        out.pop_back();
    }
    return out;
}

}  // namespace velmo::tool
