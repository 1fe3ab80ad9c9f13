// SPDX-License-Identifier: MIT
// Runs the velmo tool as a user would, and collects what it printed and its
// exit code. stderr can be a pseudo-terminal, so that the tool takes it for
// one; stdout is always a pipe.
#pragma once

#include <string>
#include <vector>

namespace tool_test {

struct run_result_t {
    int exit_code = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

enum class stderr_t { pipe, terminal };

// argv[0] is the tool (velmo from the build tree); args follow.
run_result_t run_velmo(const std::vector<std::string>& args, stderr_t err = stderr_t::pipe);

// The same, and these signals for the tool, one right after the other, once
// its stderr holds mark; started with SIGINT ignored, as a shell starts a
// background job, when asked.
struct signalling_t {
    std::string mark;
    std::vector<int> signals;
    bool sigint_ignored = false;
};
run_result_t run_velmo_signalled(const std::vector<std::string>& args, const signalling_t& signalling);

// Any program: words[0] is its path.
run_result_t run_program(const std::vector<std::string>& words);

// A file in a fresh temporary directory, removed with the object.
class temp_file_t {
public:
    temp_file_t(const std::string& name, const std::string& contents);
    ~temp_file_t();
    temp_file_t(const temp_file_t&) = delete;
    temp_file_t& operator=(const temp_file_t&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
};

}  // namespace tool_test
