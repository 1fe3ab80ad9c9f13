// SPDX-License-Identifier: MIT
// --all: the command line once more for each device, with --device naming
// it, each in a process of its own, all at once. Each child reports in JSON
// (--json on stdout, --progress=json on stderr); this process draws one line
// of progress a device from those, and ends with a table and, under --json,
// one document with an entry a device.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bus.h"
#include "exit_codes.h"
#include "interrupt.h"
#include "program.h"
#include "progress.h"
#include "report.h"
#include "rig.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace velmo::tool {
namespace {

std::vector<std::string>& command_words() {
    static std::vector<std::string> words;
    return words;
}

}  // namespace

void remember_command_line(int argc, char** argv) { command_words().assign(argv + 1, argv + argc); }

#if defined(_WIN32)

int run_on_all(const options_t&, const std::string& subcommand) {
    throw failure_t{exit_usage, subcommand + " --all is for Linux; on Windows run one velmo --device SEL " +
                                    subcommand + " per device"};
}

#else

namespace {

// One child at work on one device.
struct child_t {
    found_device_t device;
    pid_t pid = -1;
    int out = -1;  // its stdout: the JSON document
    int err = -1;  // its stderr: progress lines, and its message
    std::string document;
    std::string err_text;  // what of stderr is not yet a whole line
    std::string message;   // a line of stderr that was not progress
    uint32_t acknowledged = 0;
    uint32_t blocks = 0;
    int exit_code = -1;
};

// The words of the command line for a child: ours without --all, --json,
// --progress, --device and --wait (each with its value), then its own.
std::vector<std::string> child_words(const std::string& node) {
    std::vector<std::string> words;
    const std::vector<std::string>& ours = command_words();
    for (size_t i = 0; i < ours.size(); ++i) {
        const std::string& word = ours[i];
        if (word == "--all" || word == "--json" || word.starts_with("--progress=") ||
            word.starts_with("--device=") || word.starts_with("--wait=")) {
            continue;
        }
        if (word == "--progress" || word == "--device" || word == "--wait") {
            ++i;
            continue;
        }
        words.push_back(word);
    }
    for (const char* own : {"--json", "--progress=json"}) {
        words.emplace_back(own);
    }
    words.push_back("--device=" + node);
    return words;
}

void start(child_t& child) {
    int out[2];
    int err[2];
    // Close-on-exec, so that no child holds another's pipes; dup2 gives the
    // child its own without the flag.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw failure_t{exit_internal, std::string("cannot make a pipe: ") + std::strerror(errno)};
    }
    const std::string program = own_program().string();
    std::vector<std::string> words = child_words(child.device.node);
    words.insert(words.begin(), program);
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    child.pid = fork();
    if (child.pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execv(program.c_str(), argv.data());
        std::_Exit(exit_internal);
    }
    close(out[1]);
    close(err[1]);
    child.out = out[0];
    child.err = err[0];
    if (child.pid < 0) {
        throw failure_t{exit_internal, std::string("cannot start a process: ") + std::strerror(errno)};
    }
}

// The number after "name": in a line of JSON; 0 when there is none.
uint64_t number_in(const std::string& text, const std::string& name) {
    const size_t at = text.find("\"" + name + "\":");
    if (at == std::string::npos) {
        return 0;
    }
    return std::strtoull(text.c_str() + at + name.size() + 3, nullptr, 10);
}

// The text after "name": in the document, its escapes but \" and \\ kept.
std::string text_in(const std::string& document, const std::string& name) {
    const std::string key = "\"" + name + "\": \"";
    const size_t at = document.find(key);
    if (at == std::string::npos) {
        return {};
    }
    std::string text;
    for (size_t i = at + key.size(); i < document.size() && document[i] != '"'; ++i) {
        if (document[i] == '\\' && i + 1 < document.size()) {
            ++i;
        }
        text += document[i];
    }
    return text;
}

std::string label_of(const found_device_t& device) {
    return device.node + (device.port.empty() ? "" : " (" + device.port + ")");
}

class rig_progress_t {
public:
    rig_progress_t(std::vector<child_t>& children, const options_t& options, const char* what)
        : children_(children),
          what_(what),
          style_(options.progress_json ? progress_t::style_t::json
                                       : progress_t::style_for(stderr, options.quiet)) {}

    void line(child_t& child, const std::string& text) {
        if (text.find("\"progress\":") == std::string::npos) {
            child.message = text;
            return;
        }
        const uint32_t before = child.acknowledged;
        child.acknowledged = static_cast<uint32_t>(number_in(text, "acknowledged"));
        child.blocks = static_cast<uint32_t>(number_in(text, "blocks"));
        switch (style_) {
            case progress_t::style_t::json:
                std::fprintf(stderr, "{\"device\":\"%s\",%s\n", child.device.node.c_str(), text.c_str() + 1);
                break;
            case progress_t::style_t::plain:
                if (child.blocks > 0 &&
                    before * 10 / child.blocks != child.acknowledged * 10 / child.blocks) {
                    std::fprintf(stderr, "%s: %s\n", label_of(child.device).c_str(), state_of(child).c_str());
                }
                break;
            case progress_t::style_t::terminal:
                redraw();
                break;
            case progress_t::style_t::quiet:
                break;
        }
    }

    // One line a device, drawn again in place.
    void redraw() {
        if (drawn_) {
            std::fprintf(stderr, "\x1b[%zuA", children_.size());
        }
        for (const child_t& child : children_) {
            std::fprintf(stderr, "\r%s: %s\x1b[K\n", label_of(child.device).c_str(), state_of(child).c_str());
        }
        std::fflush(stderr);
        drawn_ = true;
    }

private:
    std::string state_of(const child_t& child) const {
        const int percent =
            child.blocks == 0 ? 0 : static_cast<int>(uint64_t{child.acknowledged} * 100 / child.blocks);
        return std::string(what_) + " " + std::to_string(child.acknowledged) + "/" +
               std::to_string(child.blocks) + " blocks " + std::to_string(percent) + "%";
    }

    std::vector<child_t>& children_;
    const char* const what_;
    const progress_t::style_t style_;
    bool drawn_ = false;
};

// Moves what a child wrote into it; false once the pipe has closed.
bool take(child_t& child, int fd, rig_progress_t& progress) {
    char bytes[4096];
    const ssize_t got = read(fd, bytes, sizeof bytes);
    if (got <= 0) {
        return got < 0 && errno == EINTR;
    }
    if (fd == child.out) {
        child.document.append(bytes, static_cast<size_t>(got));
        return true;
    }
    child.err_text.append(bytes, static_cast<size_t>(got));
    for (size_t end = child.err_text.find('\n'); end != std::string::npos; end = child.err_text.find('\n')) {
        progress.line(child, child.err_text.substr(0, end));
        child.err_text.erase(0, end + 1);
    }
    return true;
}

// Reads every child's pipes until all have closed, then reaps them.
void follow(std::vector<child_t>& children, rig_progress_t& progress) {
    for (;;) {
        std::vector<pollfd> ready;
        std::vector<child_t*> owners;
        for (child_t& child : children) {
            for (const int fd : {child.out, child.err}) {
                if (fd >= 0) {
                    ready.push_back({fd, POLLIN, 0});
                    owners.push_back(&child);
                }
            }
        }
        if (ready.empty()) {
            break;
        }
        if (poll(ready.data(), ready.size(), -1) < 0 && errno != EINTR) {
            throw failure_t{exit_internal, std::string("poll: ") + std::strerror(errno)};
        }
        for (size_t i = 0; i < ready.size(); ++i) {
            if (ready[i].revents != 0 && !take(*owners[i], ready[i].fd, progress)) {
                child_t& owner = *owners[i];
                close(ready[i].fd);
                (ready[i].fd == owner.out ? owner.out : owner.err) = -1;
            }
        }
    }
    for (child_t& child : children) {
        int status = 0;
        while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
        }
        child.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : exit_internal;
    }
}

// Ctrl-C reaches every child too, which ends its connection and says where
// its train stood; meanwhile this process waits for them, to print the table.
class children_interrupted_t {
public:
    children_interrupted_t() {
        on_interrupt([] {});
    }
    ~children_interrupted_t() { on_interrupt({}); }
    children_interrupted_t(const children_interrupted_t&) = delete;
    children_interrupted_t& operator=(const children_interrupted_t&) = delete;
};

std::string outcome_of(const child_t& child) {
    const std::string outcome = text_in(child.document, "outcome");
    return outcome.empty() ? (child.exit_code == 0 ? "done" : "failed") : outcome;
}

// Why a child failed: its own message, else its last line that was not progress.
std::string reason_of(const child_t& child) {
    const std::string message = text_in(child.document, "message");
    return message.empty() ? child.message : message;
}

report_object_t entry_of(const child_t& child) {
    return {{"node", child.device.node},
            {"port", child.device.port.empty() ? report_value_t(nullptr) : report_value_t(child.device.port)},
            {"serial", child.device.serial ? report_value_t(*child.device.serial) : report_value_t(nullptr)},
            {"exit_code", child.exit_code},
            {"outcome", outcome_of(child)},
            {"acknowledged", child.acknowledged},
            {"blocks", child.blocks},
            {"message", child.exit_code == 0 ? report_value_t(nullptr) : report_value_t(reason_of(child))}};
}

void print_summary(const std::vector<child_t>& children) {
    std::printf("%-9s %-7s %-16s %-4s %s\n", "DEVICE", "PORT", "SERIAL", "EXIT", "RESULT");
    for (const child_t& child : children) {
        std::string result = outcome_of(child) + ", " + std::to_string(child.acknowledged) + "/" +
                             std::to_string(child.blocks) + " blocks";
        if (child.exit_code != 0) {
            result += ": " + reason_of(child);
        }
        std::printf("%-9s %-7s %-16s %-4d %s\n", child.device.node.c_str(),
                    child.device.port.empty() ? "-" : child.device.port.c_str(),
                    child.device.serial.value_or("-").c_str(), child.exit_code, result.c_str());
    }
}

}  // namespace

int run_on_all(const options_t& options, const std::string& subcommand) {
    report_declare({"devices", "failed"});
    std::vector<child_t> children;
    // Every device, or only the one that --device names.
    const bool selecting = selection_given();
    for (const found_device_t& device : find_devices()) {
        if (device.selected || !selecting) {
            child_t child;
            child.device = device;
            children.push_back(std::move(child));
        }
    }
    if (children.empty()) {
        throw failure_t{exit_no_device, no_device_text()};
    }
    rig_progress_t progress(children, options, subcommand == "flash" ? "firmware" : "image");
    {
        const children_interrupted_t interrupted;
        for (child_t& child : children) {
            start(child);
        }
        follow(children, progress);
    }
    std::vector<report_object_t> entries;
    std::vector<std::string> failed;
    exit_code_t code = exit_ok;
    for (const child_t& child : children) {
        entries.push_back(entry_of(child));
        if (child.exit_code != 0) {
            failed.push_back(child.device.node);
            code = code == exit_ok ? static_cast<exit_code_t>(child.exit_code) : code;
        }
    }
    report_set("devices", entries);
    report_set("failed", failed);
    if (!options.json) {
        print_summary(children);
    }
    if (code != exit_ok) {
        std::string names;
        for (const std::string& node : failed) {
            names += (names.empty() ? "" : ", ") + node;
        }
        throw failure_t{code, std::to_string(failed.size()) + " of " + std::to_string(children.size()) +
                                  " devices failed: " + names};
    }
    return exit_ok;
}

#endif

}  // namespace velmo::tool
