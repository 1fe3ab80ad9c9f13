// SPDX-License-Identifier: MIT
#include "tool/tool_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

extern char** environ;

namespace tool_test {
namespace {

// Both ends closed on every way out.
struct fd_t {
    // -1 means that nothing is held, so a descriptor that was never opened is not closed.
    int fd = -1;
    ~fd_t() { reset(); }
    // May be called again: run closes its write ends early this way, and the destructor then finds
    // -1.
    void reset() {
        if (fd >= 0) {
            close(fd);
        }
        fd = -1;
    }
};

void make_pipe(fd_t& read_end, fd_t& write_end) {
    int fds[2];
    // Close-on-exec keeps the parent's ends out of the child. The copies that dup2 makes at 1 and
    // 2 do not carry the flag.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    read_end.fd = fds[0];
    write_end.fd = fds[1];
}

// Reads both until each is closed (a terminal reports EIO once the last
// writer has gone); on_err sees stderr each time it grew.
void drain(int out_fd, std::string& out, int err_fd, std::string& err,
           const std::function<void(const std::string&)>& on_err) {
    std::array<pollfd, 2> fds = {pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = 2;
    while (open > 0) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            throw std::runtime_error("poll");
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            // poll ignores a negative descriptor and clears its revents, so a stream that has
            // ended is passed over while the other goes on.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            // Text beyond 4096 bytes stays readable, so the next poll returns at once for it. Zero
            // and errors both end the stream.
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
                if (i == 1) {
                    // The whole text so far is handed over, so a mark split between two reads is
                    // still found.
                    on_err(err);
                }
            } else {
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

run_result_t run(std::vector<std::string> words, stderr_t err, const std::string& interrupt_mark,
                 const std::vector<int>& signals) {
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    fd_t out_read, out_write, err_read, err_write;
    make_pipe(out_read, out_write);
    if (err == stderr_t::terminal) {
        if (openpty(&err_read.fd, &err_write.fd, nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty");
        }
        fcntl(err_read.fd, F_SETFD, FD_CLOEXEC);
        fcntl(err_write.fd, F_SETFD, FD_CLOEXEC);
    } else {
        make_pipe(err_read, err_write);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot run " + words[0]);
    }
    out_write.reset();
    err_write.reset();
    run_result_t result;
    bool interrupted = false;
    drain(out_read.fd, result.out, err_read.fd, result.err, [&](const std::string& so_far) {
        if (!interrupt_mark.empty() && !interrupted && so_far.find(interrupt_mark) != std::string::npos) {
            for (const int signal : signals) {
                kill(pid, signal);
            }
            interrupted = true;
        }
    });
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

run_result_t run_velmo(const std::vector<std::string>& args, stderr_t err) {
    std::vector<std::string> words = {VELMO_TOOL};
    words.insert(words.end(), args.begin(), args.end());
    return run(words, err, "", {});
}

run_result_t run_velmo_signalled(const std::vector<std::string>& args, const signalling_t& signalling) {
    std::vector<std::string> words = {VELMO_TOOL};
    if (signalling.sigint_ignored) {
        // exec keeps an ignored signal ignored.
        words = {"/bin/sh", "-c", "trap '' INT; exec \"$0\" \"$@\"", VELMO_TOOL};
    }
    words.insert(words.end(), args.begin(), args.end());
    return run(words, stderr_t::pipe, signalling.mark, signalling.signals);
}

run_result_t run_program(const std::vector<std::string>& words) { return run(words, stderr_t::pipe, "", {}); }

temp_file_t::temp_file_t(const std::string& name, const std::string& contents) {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmo_tool_XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so pattern then holds the real directory.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp");
    }
    dir_ = pattern;
    path_ = dir_ + "/" + name;
    // The unnamed stream closes at the end of this statement, so the file is complete before a
    // tool is started on it.
    std::ofstream(path_, std::ios::binary) << contents;
}

temp_file_t::~temp_file_t() { std::filesystem::remove_all(dir_); }

}  // namespace tool_test
