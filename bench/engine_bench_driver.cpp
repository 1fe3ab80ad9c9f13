// Side by side: each stack runs in a process of its own, because each links
// a different libusb 0.1 (the stand-in, or the real one over usbfs under
// umockdev's preload), and each process reports its own peak RSS.
#include <cstdio>
#include <filesystem>
#include <memory>

#include "engine_bench.h"

namespace {

struct stack_program_t {
    const char* stack;
    const char* program;   // beside this one
    const char* launcher;  // prefix of the command line, or empty
};

constexpr stack_program_t stack_programs[] = {
    {"api", "velmo_engine_bench", ""},
    {"usbfs", "velmo_engine_bench_usbfs", "umockdev-wrapper "},
};

const stack_program_t* program_of(const std::string& stack) {
    for (const stack_program_t& entry : stack_programs) {
        if (stack == entry.stack) {
            return &entry;
        }
    }
    return nullptr;
}

std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

struct pipe_closer_t {
    void operator()(FILE* pipe) const { pclose(pipe); }
};

std::string output_of(const std::string& command) {
    std::unique_ptr<FILE, pipe_closer_t> pipe(popen(command.c_str(), "r"));
    std::string output;
    if (pipe == nullptr) {
        return output;
    }
    char chunk[4096];
    size_t got = 0;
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
    return parse_key_values(output_of(entry->launcher + shell_quoted(program) + " --emit=kv"));
}

}  // namespace

int drive_stacks(const std::vector<std::string>& stacks) {
    const std::filesystem::path here = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    std::vector<results_t> results;
    for (const std::string& stack : stacks) {
        results.push_back(run_stack(here, stack));
    }
    print_table(stacks, results);
    return 0;
}
