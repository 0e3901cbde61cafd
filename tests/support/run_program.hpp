// Programs run as child processes, with their output gathered.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zemb::testing {

struct ProcessResult {
    int status = -1;  // the exit status; -1 when a signal ended the program
    int signal = 0;   // the signal that ended it, if one did
    std::string out;
    std::string err;
    [[nodiscard]] bool exitedWith(int code) const { return status == code; }
};

struct ProcessOptions {
    // Runs in the child just before exec (limits, signal dispositions).
    std::function<void()> beforeExec;
    // Standard output goes to this file instead of a pipe, when given.
    std::string stdoutPath;
    // The child's working folder, when given.
    std::string workingDirectory;
    std::chrono::seconds timeout{300};
};

// Starts a program (args[0] is its path); returns its process id. Its
// standard input is /dev/null, its standard output and error go to the given
// descriptors (-1: /dev/null).
pid_t startProgram(const std::vector<std::string>& args, int outFd, int errFd,
                   const std::function<void()>& beforeExec = {}, const std::string& workingDirectory = {});

// Runs a program to its end, gathering its standard output and error. A
// program still running at the timeout is killed.
ProcessResult runProgram(const std::vector<std::string>& args, const ProcessOptions& options = {});

}  // namespace zemb::testing
