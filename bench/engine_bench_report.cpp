// SPDX-License-Identifier: MIT
// The report: which figures there are, how they print as a table with one
// column per stack, and how they travel between processes.
//
// Side by side: each stack runs in a process of its own, because each links
// a different libusb 0.1 (the stand-in, or the real one over usbfs under
// umockdev's preload), and each process reports its own peak RSS.
#include "engine_bench.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

namespace {

// The format must hold exactly one int conversion; a label beyond 95 characters is cut off.
std::string printed(const char* format, int value) {
    char text[96];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Keys come from the same reply_cases and case_key that measure_reads uses, so each row finds its
// figure. With no limit given, these rows have no target.
void add_read_rows(std::vector<figure_t>& rows) {
    for (const reply_case_t& reply : reply_cases) {
        rows.push_back({case_key("timeouts_per_request", reply.delay_ms),
                        printed("reads ended by time-out per request, answer after %d ms", reply.delay_ms),
                        "reads"});
        rows.push_back({case_key("reads_per_request", reply.delay_ms), "  all reads per request", "reads"});
    }
}

// Only the general limit is set here; usbfs_limit stays NaN, so 120 ms and 25 ms hold for every
// stack.
void add_destroy_rows(std::vector<figure_t>& rows) {
    for (const int delay_ms : destroy_delays_ms) {
        rows.push_back({case_key("destroy_silent", delay_ms),
                        printed("DestroyDevice, silent device, %d ms after the request", delay_ms), "ms",
                        120});
    }
    rows.push_back({"destroy_idle_ms", "DestroyDevice, idle connection", "ms", 25});
}

// The limit depends on the stack: 1.5 for period_sleeps prints as "1.50 MISS" under api, whose
// limit is 1.2, but as plain "1.50" under usbfs, whose limit is 2.2.
std::string format_value(const figure_t& figure, const std::string& stack, double value) {
    if (std::isnan(value)) {
        return "failed";
    }
    const bool whole =
        figure.unit == "KiB" || figure.unit == "samples" || figure.unit == "/s" || figure.unit == "KB/s";
    char text[48];
    std::snprintf(text, sizeof text, whole ? "%.0f" : "%.2f", value);
    std::string cell = text;
    const double limit = figure.limit_for(stack);
    // Compares the unrounded value, so 1.204 against 1.2 prints as "1.20 MISS". A value equal to
    // the limit passes.
    if (!std::isnan(limit) && value > limit) {
        cell += " MISS";
    }
    return cell;
}

std::string format_target(const figure_t& figure) {
    if (std::isnan(figure.limit)) {
        return "";
    }
    char text[48];
    if (std::isnan(figure.usbfs_limit)) {
        std::snprintf(text, sizeof text, "<= %g", figure.limit);
    } else {
        std::snprintf(text, sizeof text, "<= %g (usbfs <= %g)", figure.limit, figure.usbfs_limit);
    }
    return text;
}

}  // namespace

// Measuring code and catalogue must both build their keys here, since a figure is found only by an
// exact match: "reads_per_request" with 5 gives "reads_per_request_5ms".
std::string case_key(const char* figure, int delay_ms) {
    char text[64];
    std::snprintf(text, sizeof text, "%s_%dms", figure, delay_ms);
    return text;
}

std::vector<figure_t> figure_catalogue() {
    // The optional numbers are limit and then usbfs_limit; left out, they stay NaN and the row has
    // no such target. Keys must match those the measuring parts store.
    std::vector<figure_t> rows = {
        {"sleep_ms", "one 1 ms sleep, median of 200", "ms"},
        {"period_ms", "request period, device answers at once", "ms"},
        {"period_sleeps", "  as 1 ms sleeps", "sleeps", 1.2, 2.2},
        {"idle_latency_ms", "request latency after 2 s idle, median of 5", "ms", 1, 5},
        {"idle_latency_max_ms", "  worst of 5", "ms", 1, 5},
        {"idle_latency_sleeps", "  median as 1 ms sleeps", "sleeps"},
        {"gap_median_ms", "timer expiry to retransmitted copy at device, median", "ms"},
        {"gap_max_ms", "  worst", "ms", 25},
        {"gap_samples", "  samples", "samples"},
        {"copy_interval_ms", "  copy-to-copy interval, mean", "ms"},
    };
    // The rows per case sit in the middle of the report, which is why the fixed rows come in two
    // lists.
    add_read_rows(rows);
    add_destroy_rows(rows);
    const std::vector<figure_t> tail = {
        {"idle_cpu_percent", "CPU of an idle connection, % of one core", "%", 0.15, 1},
        {"idle_switches_per_s", "  voluntary context switches", "/s", 20, 100},
        {"idle_reads_per_s", "  engine reads", "/s"},
        {"train_send_wait_ms", "SendCommand while a 16383-block image is queued, longest", "ms", 1},
        {"train_dispatch_wait_ms", "  a queue operation as dispatch makes it, longest", "ms", 1},
        {"image_kb_per_s", "image throughput, 1 MiB, device answers at once", "KB/s"},
        {"image_bulk_ratio", "  of the 1.216 MB/s full-speed bulk limit", "ratio"},
        {"rss_start_kib", "peak RSS before the first connection", "KiB"},
        {"rss_peak_kib", "peak RSS before the image parts", "KiB"},
    };
    rows.insert(rows.end(), tail.begin(), tail.end());
    return rows;
}

// columns and results run in parallel: results[i] belongs to columns[i], so columns must be at
// least as long.
void print_table(const std::vector<std::string>& columns, const std::vector<results_t>& results) {
    std::printf("%-64s %-7s", "figure", "unit");
    for (const std::string& column : columns) {
        std::printf(" %14s", column.c_str());
    }
    std::printf("  %s\n", "target");
    for (const figure_t& figure : figure_catalogue()) {
        std::printf("%-64s %-7s", figure.label.c_str(), figure.unit.c_str());
        for (size_t column = 0; column < results.size(); ++column) {
            const auto found = results[column].find(figure.key);
            // A part that gave up early may leave its key out; that counts as NaN and prints as
            // "failed". Keys outside the catalogue are not printed.
            const double value = found == results[column].end() ? not_measured : found->second;
            std::printf(" %14s", format_value(figure, columns[column], value).c_str());
        }
        std::printf("  %s\n", format_target(figure).c_str());
    }
}

// A NaN is written as text that strtod reads back as NaN, so an unmeasured figure still shows as
// failed in the driver's table.
void print_key_values(const results_t& results) {
    for (const auto& [key, value] : results) {
        std::printf("%s=%.9g\n", key.c_str(), value);
    }
}

// Splits at the first equals sign and skips lines without one, so other output among the figures
// does no harm. If a key comes twice, the last value wins.
results_t parse_key_values(const std::string& text) {
    results_t results;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos) {
            results[line.substr(0, equals)] = std::strtod(line.c_str() + equals + 1, nullptr);
        }
    }
    return results;
}

namespace {

struct stack_program_t {
    const char* stack;
    const char* program;   // beside this one
    const char* launcher;  // prefix of the command line, or empty
};

// The launcher is put straight before the quoted program, so a non-empty one must end in a space.
// Names beginning with "usbfs" also get the usbfs limits through limit_for, which covers
// usbfs-compat.
constexpr stack_program_t stack_programs[] = {
    {"api", "velmo_engine_bench", ""},
    {"usbfs", "velmo_engine_bench_usbfs", "umockdev-wrapper "},
    // The same program over libusb-compat, whose lib/ folder the variable
    // names (CI's compat stage builds one in build-ci-compat/prefix/lib).
    {"usbfs-compat", "velmo_engine_bench_usbfs",
     "env LD_LIBRARY_PATH=\"$VELMO_LIBUSB_COMPAT_LIB\" VELMO_TEST_LIBUSB_STACK=compat umockdev-wrapper "},
};

// Returns a pointer into the constant table, valid for the whole run, or nullptr for an unknown
// name.
const stack_program_t* program_of(const std::string& stack) {
    for (const stack_program_t& entry : stack_programs) {
        if (stack == entry.stack) {
            return &entry;
        }
    }
    return nullptr;
}

// Within single quotes the shell takes everything literally except the quote itself, which is
// therefore closed, escaped and reopened: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// pclose also waits for the child to end, so a stack's program is gone before the next one starts
// and they do not compete for the CPU.
struct pipe_closer_t {
    void operator()(FILE* pipe) const { pclose(pipe); }
};

// Captures standard output only; what the child writes to stderr, such as error callbacks, goes
// where this program's own stderr goes.
std::string output_of(const std::string& command) {
    std::unique_ptr<FILE, pipe_closer_t> pipe(popen(command.c_str(), "r"));
    std::string output;
    if (pipe == nullptr) {
        return output;
    }
    char chunk[4096];
    size_t got = 0;
    // The last chunk is usually short, so only the bytes actually read are appended; zero ends the
    // loop.
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0) {
        output.append(chunk, got);
    }
    return output;
}

// Empty results, which print as failed rows, when the stack is unknown or
// its program was not built.
results_t run_stack(const std::filesystem::path& here, const std::string& stack) {
    const stack_program_t* entry = program_of(stack);
    if (entry == nullptr) {
        std::fprintf(stderr, "engine bench: no stack named %s\n", stack.c_str());
        return {};
    }
    const std::filesystem::path program = here / entry->program;
    if (!std::filesystem::exists(program)) {
        std::fprintf(stderr, "engine bench: %s is not built\n", program.c_str());
        return {};
    }
    // The launcher stays unquoted so that the shell splits it into words and expands its variable,
    // while the path is quoted against spaces. Without a --stack option the child measures its own
    // linked stack and does not become a driver itself.
    return parse_key_values(output_of(entry->launcher + shell_quoted(program) + " --emit=kv"));
}

}  // namespace

int drive_stacks(const std::vector<std::string>& stacks) {
    // Resolves the running executable itself, so the sibling programs are found whatever the
    // working directory is.
    const std::filesystem::path here = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    std::vector<results_t> results;
    for (const std::string& stack : stacks) {
        // Even a stack that could not run adds an entry, an empty one, which keeps results aligned
        // with the names that print_table uses as columns.
        results.push_back(run_stack(here, stack));
    }
    print_table(stacks, results);
    return 0;
}
