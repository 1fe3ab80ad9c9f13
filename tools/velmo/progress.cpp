// SPDX-License-Identifier: MIT
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "report.h"
#include "terminal.h"

namespace velmo::tool {
namespace {

// Shows a train's progress in the style fixed at construction. Each update goes to the bar, to a
// JSON line or to the plain text line, and the bar and the plain line stay silent until their
// percent or tenth has moved. finish then closes whatever the style left open. The text helpers
// for rate and time are shared by the bar and the plain lines.
constexpr int widest_bar = 30;
constexpr int narrowest_bar = 10;
// Room for what follows the bar: percent, bytes, rate and times at their
// widest, so that the bar keeps its width while they grow.
constexpr int tail_room = 66;

std::string clock_text(double seconds) {
    // Rounded to the nearest second before the split, so 59.6 shows as 1:00 and not 0:60. Minutes
    // run on past an hour: 3600 is 60:00.
    const auto whole = static_cast<long long>(seconds + 0.5);
    char text[24];
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

}  // namespace

std::string time_text(uint64_t bytes_done, uint64_t bytes, double seconds) {
    std::string text = clock_text(seconds) + " elapsed";
    // No time left is given before the first byte, which would divide by zero, nor once all are
    // done.
    if (bytes_done > 0 && bytes_done < bytes) {
        // Assumes the rest goes at the average rate so far: 1000 of 4000 bytes in 10 s leaves 30
        // s.
        const double left =
            seconds * static_cast<double>(bytes - bytes_done) / static_cast<double>(bytes_done);
        text += ", " + clock_text(left) + " left";
    }
    return text;
}

std::string rate_text(uint64_t bytes, double seconds) {
    char text[32];
    // With no time elapsed the rate is shown as 0.0 KiB/s rather than divided by zero.
    const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
    if (rate >= 1024.0 * 1024.0) {
        std::snprintf(text, sizeof text, "%.2f MiB/s", rate / (1024.0 * 1024.0));
    } else {
        std::snprintf(text, sizeof text, "%.1f KiB/s", rate / 1024.0);
    }
    return text;
}

progress_t::style_t progress_t::style_for(std::FILE* stream, bool quiet) {
    if (quiet) {
        return style_t::quiet;
    }
    return isatty(fileno(stream)) != 0 ? style_t::terminal : style_t::plain;
}

progress_t::progress_t(std::FILE* stream, style_t style, const char* what, uint32_t blocks, uint64_t bytes)
    : stream_(stream),
      style_(style),
      what_(what),
      blocks_(blocks),
      bytes_(bytes),
      columns_(style == style_t::terminal ? terminal_columns(stream) : 0),
      escapes_(terminal_takes_escapes()) {}

void progress_t::update(uint32_t acknowledged, uint64_t bytes_done, std::chrono::duration<double> elapsed) {
    // An empty train has no fraction to show, and the divisions by blocks_ below rely on this
    // return.
    if (blocks_ == 0) {
        return;
    }
    if (style_ == style_t::terminal) {
        draw_bar(acknowledged, bytes_done, elapsed.count());
        return;
    }
    if (style_ == style_t::json) {
        print_json(acknowledged, bytes_done, elapsed.count(), nullptr);
        return;
    }
    if (style_ != style_t::plain) {
        return;
    }
    // With 25 blocks, 3 acknowledged is tenth 1 and 5 is tenth 2. An update that jumps several
    // tenths prints one line, and tenth 0 prints none.
    const uint32_t tenth = acknowledged * 10 / blocks_;
    if (tenth > last_tenth_) {
        last_tenth_ = tenth;
        std::fprintf(stream_, "%s: %u/%u blocks, %llu of %llu bytes, %s, %s\n", what_, acknowledged, blocks_,
                     static_cast<unsigned long long>(bytes_done), static_cast<unsigned long long>(bytes_),
                     rate_text(bytes_done, elapsed.count()).c_str(),
                     time_text(bytes_done, bytes_, elapsed.count()).c_str());
        std::fflush(stream_);
    }
}

void progress_t::draw_bar(uint32_t acknowledged, uint64_t bytes_done, double seconds) {
    // Widened to 64 bits first, so that a large block count cannot overflow the product.
    const int percent = static_cast<int>(uint64_t{acknowledged} * 100 / blocks_);
    if (percent == last_percent_) {
        return;
    }
    last_percent_ = percent;
    // The last column is left free: a terminal may wrap a full line.
    const int room = static_cast<int>(columns_) - 1;
    // The 2 is for the brackets. 80 columns leave 79 - 2 - 66 = 11 for the bar, 100 columns reach
    // the limit of 30, and narrower terminals get 10 with the tail cut off below.
    const int bar = std::clamp(room - 2 - tail_room, narrowest_bar, widest_bar);
    const int filled = percent * bar / 100;
    char text[512];
    // The filled part is cut from the string of # signs, which must be at least widest_bar long;
    // an empty string padded to bar - filled makes the rest.
    std::snprintf(text, sizeof text, "[%.*s%*s] %3d%%  %llu/%llu bytes  %s  %s", filled,
                  "##############################", bar - filled, "", percent,
                  static_cast<unsigned long long>(bytes_done), static_cast<unsigned long long>(bytes_),
                  rate_text(bytes_done, seconds).c_str(), time_text(bytes_done, bytes_, seconds).c_str());
    std::string line(text, std::min(std::strlen(text), static_cast<size_t>(room)));
    // Without escapes, spaces clear what a longer line left.
    const size_t drawn = line.size();
    if (!escapes_ && line.size() < last_drawn_) {
        line.resize(last_drawn_, ' ');
    }
    std::fprintf(stream_, "\r%s%s", line.c_str(), escapes_ ? "\x1b[K" : "");
    std::fflush(stream_);
    // The length before padding, so that the next line covers only the text really shown.
    last_drawn_ = drawn;
    drawn_ = true;
}

void progress_t::print_json(uint32_t acknowledged, uint64_t bytes_done, double seconds, const char* outcome) {
    report_object_t object = {{"progress", what_}, {"acknowledged", acknowledged},
                              {"blocks", blocks_}, {"bytes_acknowledged", bytes_done},
                              {"bytes", bytes_},   {"seconds", seconds}};
    // Updates pass null, so only the object from finish carries an outcome.
    if (outcome != nullptr) {
        object.push_back({"outcome", outcome});
    }
    const std::string line = json_line(object);
    std::fprintf(stream_, "%s\n", line.c_str());
    std::fflush(stream_);
}

void progress_t::finish(const char* outcome, uint32_t acknowledged, uint64_t bytes_done,
                        std::chrono::duration<double> elapsed) {
    if (style_ == style_t::json) {
        print_json(acknowledged, bytes_done, elapsed.count(), outcome);
    }
    if (drawn_) {
        std::fputc('\n', stream_);
        // A second finish then adds no further line break.
        drawn_ = false;
    }
}

}  // namespace velmo::tool
