// SPDX-License-Identifier: MIT
// What the tool asks of the terminal it prints to: its width, for the help
// and the progress bar, and whether it takes escape sequences.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace velmo::tool {

// The columns to fill on stream: COLUMNS when it is set to a number, else
// the terminal's width when stream is one, else fallback. At least 40.
size_t terminal_columns(std::FILE* stream, size_t fallback = 80);

// False under TERM=dumb, which shows an escape sequence as text.
bool terminal_takes_escapes();

// text wrapped at width columns, at spaces, each '\n' starting a paragraph;
// lines joined by '\n', none ended by one.
std::string wrap_text(const std::string& text, size_t width);

}  // namespace velmo::tool
