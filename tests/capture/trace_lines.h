// SPDX-License-Identifier: MIT
// Reading what the tool printed, run against run: the -vv trace's lines
// without their times, and the rest without the lines that tell a time.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace tool_test {

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// "  12.345 ms  sent ..." gives "sent ...": the trace's lines, in order.
inline std::vector<std::string> trace_frames(const std::string& text) {
    std::vector<std::string> frames;
    for (const std::string& line : lines_of(text)) {
        const size_t unit = line.find(" ms  ");
        const size_t number = line.find_first_not_of(' ');
        if (unit == std::string::npos || number >= unit ||
            line.find_first_not_of("0123456789.", number) != unit) {
            continue;
        }
        frames.push_back(line.substr(unit + 5));
    }
    return frames;
}

// The lines that tell no duration or rate, which no two runs share.
inline std::vector<std::string> untimed_lines(const std::string& text) {
    std::vector<std::string> kept;
    for (const std::string& line : lines_of(text)) {
        if (line.find("/s") == std::string::npos && line.find(" ms") == std::string::npos) {
            kept.push_back(line);
        }
    }
    return kept;
}

}  // namespace tool_test
