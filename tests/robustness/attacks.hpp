// What the tests of attacks from another local user and of a hostile system
// share: the other user, a FUSE mount without unnamed files, strace, shell
// runs with limits, and the state of a folder.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "command_line.hpp"
#include "file_state.hpp"
#include "generated_export.hpp"
#include "pipes.hpp"
#include "sanitizers.hpp"

namespace zemb::robustness::attacks {

struct User {
    uid_t uid;
    gid_t gid;
};

// The other user, or nothing (with the reason) where the test cannot act as
// one: it needs root, and a user named nobody.
inline std::optional<User> otherUser(std::string& why) {
    if (::geteuid() != 0) {
        why = "needs root, to act for another local user";
        return std::nullopt;
    }
    const passwd* entry = ::getpwnam("nobody");
    if (entry == nullptr) {
        why = "this machine has no user named nobody";
        return std::nullopt;
    }
    return User{entry->pw_uid, entry->pw_gid};
}

// Takes on `user`'s identity, with its own group as its only one; in a
// child process, before it does anything as that user. Ends the child at
// once when it cannot.
inline void becomeUser(const User& user) {
    if (::setgroups(1, &user.gid) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) {
        ::_exit(126);
    }
}

// Options that run a program as `user`, in `folder`.
inline ProcessOptions asUser(const User& user, mode_t umask = 022) {
    ProcessOptions options;
    options.beforeExec = [user, umask] {
        ::umask(umask);
        becomeUser(user);
    };
    return options;
}

// Whether `user` may open `path` for reading, tried in a child process.
inline bool opensAs(const User& user, const std::string& path) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        becomeUser(user);
        ::_exit(::open(path.c_str(), O_RDONLY | O_NONBLOCK) >= 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 126) {
        throw std::runtime_error("cannot act as user " + std::to_string(user.uid));
    }
    return WEXITSTATUS(status) == 0;
}

inline std::string octal(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

#define NEED_OTHER_USER(user)                                                \
    std::string whyNoUser;                                                   \
    const std::optional<attacks::User> user = attacks::otherUser(whyNoUser); \
    if (!(user)) {                                                           \
        GTEST_SKIP() << "skipped: " << whyNoUser;                            \
    }

// The permission and special bits of a file, in octal ("0644"); "" when it
// is not there.
inline std::string modeOf(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return "";
    }
    return octal(info.st_mode & 07777);
}

// Every name in a folder and the folders below it, relative to it.
inline std::vector<std::string> allNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        names.push_back(it->path().lexically_relative(folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------------------
// strace
// ---------------------------------------------------------------------------

// Why strace cannot trace a program here, or "" when it can.
inline std::string straceUnusable() {
    if (::access("/usr/bin/strace", X_OK) != 0) {
        return "strace is not installed (scripts/install-deps installs it)";
    }
    const ProcessResult r = runProgram({"/usr/bin/strace", "-f", "-o", "/dev/null", "/bin/true"});
    if (!r.exitedWith(0)) {
        return "strace cannot trace a program here: " + r.err;
    }
    return "";
}

// A process in a private mount namespace, where a tmpfs is mounted on a
// folder that is empty outside it.
class Container {
public:
    explicit Container(const std::string& mountPoint) {
        fs::create_directory(mountPoint);
        if (::geteuid() != 0 || ::access("/usr/bin/unshare", X_OK) != 0) {
            why_ = "needs root and unshare, to make a private mount namespace";
            return;
        }
        const std::string script =
            "mount -t tmpfs none '" + mountPoint + "' && echo ready > '" + mountPoint + "/marker' && exec sleep 120";
        child_ = testing::startProgram({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script},
                                       -1, -1);
        for (int i = 0; i < 400; ++i) {
            if (fs::exists(root() + mountPoint + "/marker")) {
                return;
            }
            int status = 0;
            if (child_.wait(status, WNOHANG) > 0) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        why_ = "cannot make a private mount namespace here (unshare -m failed)";
    }
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;
    ~Container() = default;
    [[nodiscard]] const std::string& unusable() const { return why_; }
    // The namespace's root as the host sees it.
    [[nodiscard]] std::string root() const { return "/proc/" + std::to_string(child_.pid()) + "/root"; }

private:
    testing::ChildProcess child_;  // killed and reaped with the container
    std::string why_;
};

// The command line converting standard input, which the test feeds: the
// first half of `input`, then `between` runs, then the rest. OUTPUT is
// resolved as soon as the input is open, long before the second half comes.
inline ProcessResult runFedInTwoHalves(const std::string& input, const std::string& output,
                                       const std::function<void()>& between) {
    int toChild[2];
    int errPipe[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const int readEnd = toChild[0];
    testing::ChildProcess child = testing::startProgram({ZEMB_CLI_PATH, "--no-table", "-", "-o", output}, -1,
                                                        errPipe[1], [readEnd] { ::dup2(readEnd, STDIN_FILENO); });
    ::close(toChild[0]);
    ::close(errPipe[1]);
    const auto put = [&](std::string_view part) {
        while (!part.empty()) {
            const ssize_t n = ::write(toChild[1], part.data(), part.size());
            if (n <= 0) {
                return;
            }
            part.remove_prefix(static_cast<std::size_t>(n));
        }
    };
    put(std::string_view(input).substr(0, input.size() / 2));
    between();
    put(std::string_view(input).substr(input.size() / 2));
    ::close(toChild[1]);
    ProcessResult r;
    r.err = testing::readAll(errPipe[0]);
    ::close(errPipe[0]);
    int status = 0;
    child.wait(status);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A run of the command line (`--no-table - OUTPUT`) that reads its input
// from a pipe the test holds: it has been given the first half of `input`
// and stays under way, its output's temporary made, until the test gives it
// the rest (finish()) or a signal (endWith()). `beforeExec` runs in the child
// (limits, its folder).
class HeldRun {
public:
    HeldRun(const std::string& input, const std::string& output, const std::function<void()>& beforeExec = {})
        : input_(input) {
        int toChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        const int readEnd = toChild[0];
        child_ = testing::startProgram({ZEMB_CLI_PATH, "--no-table", "-", "-o", output}, -1, -1, [readEnd, beforeExec] {
            ::dup2(readEnd, STDIN_FILENO);
            ::umask(022);
            if (beforeExec) {
                beforeExec();
            }
        });
        ::close(readEnd);
        writeEnd_ = toChild[1];
        put(std::string_view(input_).substr(0, input_.size() / 2));
    }
    HeldRun(const HeldRun&) = delete;
    HeldRun& operator=(const HeldRun&) = delete;
    ~HeldRun() {
        if (writeEnd_ >= 0) {
            ::close(writeEnd_);
        }
    }
    [[nodiscard]] pid_t pid() const { return child_.pid(); }
    // Sends `signal` and returns the status the program ended with.
    int endWith(int signal) {
        child_.kill(signal);
        return waitForEnd();
    }
    // Gives the rest of the input and returns the status the program ended with.
    int finish() {
        put(std::string_view(input_).substr(input_.size() / 2));
        ::close(writeEnd_);
        writeEnd_ = -1;
        return waitForEnd();
    }

private:
    void put(std::string_view part) const {
        while (!part.empty()) {
            const ssize_t n = ::write(writeEnd_, part.data(), part.size());
            if (n <= 0) {
                return;
            }
            part.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // The status, or -1 (with what the system says of the process, on
    // standard error) when it has not ended within a minute: then killed.
    int waitForEnd() {
        int status = 0;
        const pid_t pid = child_.pid();
        for (int i = 0; i < 6000; ++i) {
            if (child_.wait(status, WNOHANG) == pid) {
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream state("/proc/" + std::to_string(pid) + "/status");
        std::cerr << "the run did not end:\n" << state.rdbuf() << "\n";
        child_.kill(SIGKILL);
        child_.wait(status);
        return -1;
    }

    const std::string& input_;
    int writeEnd_ = -1;
    testing::ChildProcess child_;  // killed and reaped at the end, after its input closes
};

// Every signal whose default action ends a process, but KILL and STOP,
// which none can catch, and XFSZ, which the program ignores: the real-time
// ones and those that leave a core included. As the system numbers them.
inline std::vector<int> endingSignals() {
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1,
                                SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS};
#ifdef __linux__
    signals.insert(signals.end(), {SIGSTKFLT, SIGIO, SIGPWR});
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        signals.push_back(signal);
    }
#endif
    return signals;
}

// Whether `signal`'s default action leaves a core.
inline bool leavesACore(int signal) {
    for (const int core : {SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGXCPU, SIGSYS}) {
        if (signal == core) {
            return true;
        }
    }
    return false;
}

// The signal's name, SIGRTMIN+N for a real-time one.
inline std::string signalName(int signal) {
#ifdef __linux__
    if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
        return "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
    }
#endif
    const char* abbreviation = ::sigabbrev_np(signal);
    return std::string("SIG") + (abbreviation != nullptr ? abbreviation : std::to_string(signal).c_str());
}

// The command run under strace with the given options: strace, its
// options, then the command. Under AddressSanitizer the traced program's leak
// check is off, as it cannot run under ptrace.
inline std::vector<std::string> traced(std::vector<std::string> options, const std::vector<std::string>& command) {
    options.insert(options.begin(), "/usr/bin/strace");
    if (testing::kAddressSanitizer) {
        options.insert(options.end(), {"-E", "ASAN_OPTIONS=detect_leaks=0"});
    }
    options.insert(options.end(), command.begin(), command.end());
    return options;
}

#define NEED_STRACE()                                                                      \
    if (const std::string whyNoStrace = attacks::straceUnusable(); !whyNoStrace.empty()) { \
        GTEST_SKIP() << "skipped: " << whyNoStrace;                                        \
    }

// The lines of a file.
inline std::vector<std::string> linesOf(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// ---------------------------------------------------------------------------
// A FUSE bind mount (bindfs) of a scratch folder, or the reason there is none
// ---------------------------------------------------------------------------

class FuseMount {
public:
    explicit FuseMount(const std::string& under) : real_(under + "/real"), mount_(under + "/mnt") {
        fs::create_directory(real_);
        fs::create_directory(mount_);
        if (::access("/usr/bin/bindfs", X_OK) != 0) {
            why_ = "bindfs is not installed (scripts/install-deps installs it)";
            return;
        }
        const ProcessResult r = runProgram({"/usr/bin/bindfs", real_, mount_});
        struct statfs info {};
        constexpr long kFuseMagic = 0x65735546;
        if (!r.exitedWith(0) || ::statfs(mount_.c_str(), &info) != 0 || info.f_type != kFuseMagic) {
            why_ = "cannot mount a FUSE filesystem here: " + r.err;
            return;
        }
        mounted_ = true;
        const int unnamed = ::open(mount_.c_str(), O_RDWR | O_TMPFILE, 0600);
        if (unnamed >= 0) {
            ::close(unnamed);
            why_ = "this FUSE filesystem has unnamed temporary files";
        }
    }
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;
    ~FuseMount() {
        if (mounted_) {
            (void)runProgram({"/bin/fusermount", "-u", mount_});
        }
    }
    [[nodiscard]] const std::string& unusable() const { return why_; }
    [[nodiscard]] const std::string& path() const { return mount_; }
    // The folder mounted, where the files made through the mount are.
    [[nodiscard]] const std::string& realPath() const { return real_; }
    [[nodiscard]] std::string operator/(const std::string& name) const { return mount_ + "/" + name; }

private:
    std::string real_;
    std::string mount_;
    bool mounted_ = false;
    std::string why_;
};

#define NEED_FUSE(mount)                                   \
    if (!(mount).unusable().empty()) {                     \
        GTEST_SKIP() << "skipped: " << (mount).unusable(); \
    }

// Whether a scratch folder's filesystem keeps ACLs, with the reason if not.
inline std::string aclsUnusable(const std::string& folder) {
    if (::access("/usr/bin/setfacl", X_OK) != 0 || ::access("/usr/bin/getfacl", X_OK) != 0) {
        return "setfacl and getfacl are not installed (scripts/install-deps installs the acl package)";
    }
    const std::string probe = folder + "/acl-probe";
    writeFile(probe, "");
    // A named entry, which only ACLs hold: an ACL of the three plain entries
    // alone, setfacl would set with chmod where there are none.
    const ProcessResult r = runProgram({"/usr/bin/setfacl", "-m", "u:0:r--", probe});
    fs::remove(probe);
    if (!r.exitedWith(0)) {
        return "this filesystem keeps no ACLs: " + r.err;
    }
    return "";
}

// The ACL of a file as getfacl shows it, without the comment lines; where
// getfacl fails, what it says (which names the file), so that two files
// whose ACLs cannot be read never look alike.
inline std::string aclOf(const std::string& path) {
    const ProcessResult r = runProgram({"/usr/bin/getfacl", "--omit-header", "--absolute-names", path});
    return r.out + r.err;
}

}  // namespace zemb::robustness::attacks
