// Programs run as child processes, with their output gathered.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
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

// A child process that is killed and reaped on every way out of the scope
// that holds it, a failed assertion included: a child that a test stopped or
// that hangs never outlives the test (nor holds the test's pipes open).
class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { killAndReap(); }

    // The process id; -1 once the child is reaped.
    [[nodiscard]] pid_t pid() const { return pid_; }

    // wait4() on the child, with its result (and, when asked, the resources
    // it used); a child that ended is reaped.
    pid_t wait(int& status, int options = 0, rusage* usage = nullptr);
    // Sends the signal, if the child is not reaped yet.
    void kill(int signal) const;

private:
    void killAndReap() noexcept;

    pid_t pid_ = -1;
};

// Starts a program (args[0] is its path). Its standard input is /dev/null,
// its standard output and error go to the given descriptors (-1: /dev/null).
[[nodiscard]] ChildProcess startProgram(const std::vector<std::string>& args, int outFd, int errFd,
                                        const std::function<void()>& beforeExec = {},
                                        const std::string& workingDirectory = {});

// Runs a program to its end, gathering its standard output and error. A
// program still running at the timeout is killed.
ProcessResult runProgram(const std::vector<std::string>& args, const ProcessOptions& options = {});

}  // namespace zemb::testing
