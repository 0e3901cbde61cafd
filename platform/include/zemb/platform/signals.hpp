// The process's signals, in one place: what removes the named temporaries on
// the way out, what is ignored, and SIGPIPE as each thread needs it.
#pragma once

#include <csignal>
#include <iterator>

namespace zemb::platform {

// Installs, once for the process (later calls do nothing), its signal policy:
//  - each signal whose default action ends the process (all but KILL and
//    STOP, the real-time ones, PIPE and those that leave a core included)
//    first removes the process's named temporary files, then has its usual
//    effect, a core and the status included;
//  - SIGXFSZ is ignored, so a write past the file size limit (`ulimit -f`)
//    is the error "File too large";
//  - SIGPIPE thus still ends the process, as a filter ends, on every thread
//    but one that holds a PipeErrorsAsErrors.
// A signal ignored or caught by someone else is left as it is. Both programs
// call it at start, before any file is made; the file layer calls it itself
// before it names a file.
void installProcessSignals() noexcept;

// While it lives, a write on this thread into a pipe, FIFO or socket whose
// reader has gone fails with EPIPE, reported as any failed write, instead of
// raising SIGPIPE, which would end the process without a word. The SIGPIPE
// such a write raises is taken back before it ends.
class PipeErrorsAsErrors {
public:
    PipeErrorsAsErrors() noexcept;
    PipeErrorsAsErrors(const PipeErrorsAsErrors&) = delete;
    PipeErrorsAsErrors& operator=(const PipeErrorsAsErrors&) = delete;
    ~PipeErrorsAsErrors();

private:
    sigset_t before_{};  // this thread's mask before
};

// Ends the process by SIGPIPE with its default action, as a filter whose
// reader stopped early (`| head`) ends: quietly.
[[noreturn]] void endByClosedPipe() noexcept;

// While it lives, `signal` calls `handler`, and calls it interrupts are
// restarted; its action before comes back after. Where the system refuses,
// nothing changes (caught() is false).
class CaughtSignal {
public:
    CaughtSignal(int signal, void (*handler)(int)) noexcept;
    CaughtSignal(const CaughtSignal&) = delete;
    CaughtSignal& operator=(const CaughtSignal&) = delete;
    ~CaughtSignal();
    [[nodiscard]] bool caught() const noexcept { return caught_; }

private:
    int signal_;
    bool caught_ = false;
    struct sigaction before_ {};
};

// Makes `signal` one that interrupts: its handler does nothing, and calls it
// interrupts are not restarted, so sent to a thread (pthread_kill) it makes
// a write or poll blocked there return (EINTR, or the bytes written so far).
// Returns false, with errno set, where the system refuses.
[[nodiscard]] bool installInterruptingHandler(int signal) noexcept;

// While it lives, `signal` reaches this thread even where the mask it was
// started with blocks it; the mask before comes back after.
class SignalReachesThread {
public:
    explicit SignalReachesThread(int signal) noexcept;
    SignalReachesThread(const SignalReachesThread&) = delete;
    SignalReachesThread& operator=(const SignalReachesThread&) = delete;
    ~SignalReachesThread();

private:
    sigset_t before_{};  // this thread's mask before
};

// While a child started by this process runs in the terminal's foreground
// (the pager): SIGINT and SIGQUIT are ignored here, as the terminal sends
// them to the child too; their actions before come back after.
class SignalsForChild {
public:
    SignalsForChild() noexcept;
    SignalsForChild(const SignalsForChild&) = delete;
    SignalsForChild& operator=(const SignalsForChild&) = delete;
    ~SignalsForChild();
    // The signals the child gets back with their default action: SIGPIPE,
    // and SIGINT and SIGQUIT unless they were ignored before.
    [[nodiscard]] sigset_t childDefaults() const noexcept;

private:
    static constexpr int kSignals[] = {SIGINT, SIGQUIT};
    struct sigaction before_[std::size(kSignals)] = {};
    bool ignoredBefore_[std::size(kSignals)] = {};
};

}  // namespace zemb::platform
