/*
 * Runs programs through fork and exec and collects what they print. runProgram() makes the pipes,
 * has startProgram() launch the child, polls the read ends until both close or the time is up, and
 * then reaps the child. ChildProcess owns the process id and sets it to -1 after reaping, so that
 * later calls cannot reach another process that got the same number.
 */
#include "run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace zemb::testing {

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far must go first; once its id is overwritten nothing could reap it.
        killAndReap();
        pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
}

pid_t ChildProcess::wait(int& status, int options, rusage* usage) {
    // An id of 0 or -1 would make wait4() wait for other children of the test, so the call fails
    // here as it does when there is no child.
    if (pid_ <= 0) {
        errno = ECHILD;
        return -1;
    }
    pid_t reaped = -1;
    do {
        reaped = ::wait4(pid_, &status, options, usage);
    } while (reaped < 0 && errno == EINTR);
    // A stopped child, or a result of 0 under WNOHANG, leaves the id in place, because that child
    // still has to be reaped.
    if (reaped == pid_ && (WIFEXITED(status) || WIFSIGNALED(status))) {
        pid_ = -1;
    }
    return reaped;
}

void ChildProcess::kill(int signal) const {
    // To the system call, -1 means every process that may be signalled, so a reaped child must not
    // get that far.
    if (pid_ > 0) {
        ::kill(pid_, signal);
    }
}

void ChildProcess::killAndReap() noexcept {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        // SIGKILL ends a stopped child too, so this wait does not hang on one.
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
}

ChildProcess startProgram(const std::vector<std::string>& args, int outFd, int errFd,
                          const std::function<void()>& beforeExec, const std::string& workingDirectory) {
    // Built before the fork, so the child has no list to allocate. The pointers lead into `args`,
    // which outlives the call.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(outFd >= 0 ? outFd : null, STDOUT_FILENO);
        ::dup2(errFd >= 0 ? errFd : null, STDERR_FILENO);
        // A failure in the child shows up as an exit status: 126 when the folder cannot be
        // entered, 127 when exec fails, as shells use them.
        if (!workingDirectory.empty() && ::chdir(workingDirectory.c_str()) != 0) {
            ::_exit(126);
        }
        // The program starts as from a terminal, whatever the test inherited:
        // a shell's background job ignores SIGINT and SIGQUIT, and an ignored
        // signal stays ignored across exec.
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGQUIT, SIG_DFL);
        // The signal mask also survives exec, so a signal blocked in the test would stay blocked
        // in the program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Comes after the signal reset, so dispositions set by the hook are the ones that last.
        if (beforeExec) {
            beforeExec();
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    return ChildProcess(pid);
}

ProcessResult runProgram(const std::vector<std::string>& args, const ProcessOptions& options) {
    // A read end left at -1 tells the code below that standard output goes to a file and needs no
    // polling.
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    int outFd = -1;
    if (options.stdoutPath.empty()) {
        if (::pipe2(outPipe, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        outFd = outPipe[1];
    } else {
        // Without O_CREAT or O_TRUNC, the file has to exist already and keeps its old content.
        outFd = ::open(options.stdoutPath.c_str(), O_WRONLY | O_CLOEXEC);
    }
    // The child has its own copies of the write ends; the parent's are closed right after, or the
    // reads would never see the end.
    ChildProcess child = startProgram(args, outFd, errPipe[1], options.beforeExec, options.workingDirectory);
    ::close(outFd);
    ::close(errPipe[1]);
    ProcessResult result;
    std::vector<pollfd> fds;
    if (outPipe[0] >= 0) {
        fds.push_back({outPipe[0], POLLIN, 0});
    }
    fds.push_back({errPipe[0], POLLIN, 0});
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    std::size_t open = fds.size();
    char buffer[1 << 16];
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // This does not reap the child; the wait() after the loop does. Output gathered so far
            // is kept.
            child.kill(SIGKILL);
            break;
        }
        // An interrupted poll goes round again, with the time left worked out anew from the fixed
        // deadline.
        if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) {
            continue;
        }
        for (auto& p : fds) {
            if (p.fd < 0 || p.revents == 0) {
                continue;
            }
            const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(p.fd);
                // poll() skips negative descriptors, so the entry can stay in the vector while the
                // loop walks it.
                p.fd = -1;
                --open;
                continue;
            }
            (p.fd == errPipe[0] ? result.err : result.out).append(buffer, static_cast<std::size_t>(n));
        }
    }
    for (auto& p : fds) {
        if (p.fd >= 0) {
            ::close(p.fd);
        }
    }
    int status = 0;
    child.wait(status);
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace zemb::testing
