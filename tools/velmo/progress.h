// SPDX-License-Identifier: MIT
// Progress of a block train, counted in acknowledged blocks, with the time
// so far and the time left: a bar redrawn in place on a terminal, as wide
// as it is (no escape sequences under TERM=dumb), a plain line at every
// tenth of the train elsewhere, one JSON object a line for every block under --progress=json,
// nothing when quiet. Whatever it prints goes to its stream
// (stderr in the tool), never to the results on stdout.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace velmo::tool {

class progress_t {
public:
    enum class style_t { quiet, plain, terminal, json };

    // The style for stream: terminal when it is one, unless quiet.
    static style_t style_for(std::FILE* stream, bool quiet);

    // what names the train in plain lines ("image", "firmware").
    progress_t(std::FILE* stream, style_t style, const char* what, uint32_t blocks, uint64_t bytes);

    // blocks of the train acknowledged so far, at elapsed since the start.
    void update(uint32_t acknowledged, uint64_t bytes_done, std::chrono::duration<double> elapsed);
    // The train ended with outcome ("acknowledged", "rejected", ...): ends a
    // bar's line, so that what follows starts on its own; under json, a
    // last object with the outcome.
    void finish(const char* outcome, uint32_t acknowledged, uint64_t bytes_done,
                std::chrono::duration<double> elapsed);

private:
    void draw_bar(uint32_t acknowledged, uint64_t bytes_done, double seconds);
    void print_json(uint32_t acknowledged, uint64_t bytes_done, double seconds, const char* outcome);

    std::FILE* const stream_;
    const style_t style_;
    const char* const what_;
    const uint32_t blocks_;
    const uint64_t bytes_;
    // The last tenth printed in plain style; the last percent drawn.
    uint32_t last_tenth_ = 0;
    int last_percent_ = -1;
    bool drawn_ = false;
    size_t last_drawn_ = 0;  // characters of the bar's last line
    // A bar fills the terminal's width, and draws with escapes where the
    // terminal takes them.
    const size_t columns_;
    const bool escapes_;
};

// "1.50 MiB/s" for bytes over seconds.
std::string rate_text(uint64_t bytes, double seconds);
// "0:03 elapsed, 0:05 left": the time so far, and what the rate so far
// leaves for the rest of bytes.
std::string time_text(uint64_t bytes_done, uint64_t bytes, double seconds);

}  // namespace velmo::tool
