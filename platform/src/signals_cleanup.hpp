// The named files that a signal ending the process must not leave behind.
// The rest of the process's signal policy: zemb/platform/signals.hpp.
#pragma once

#include <csignal>
#include <string>

namespace zemb::platform::detail {

// Whether `signal` has its default action: neither ignored nor caught. The
// policy changes no other.
[[nodiscard]] bool hasDefaultAction(int signal) noexcept;

// Installs the handler of each signal below that has its default action;
// installProcessSignals() calls it once.
void installCleanupHandlers() noexcept;

// While it lives, the file `name` in the folder `folder` (a descriptor the
// caller keeps open) is removed if a signal whose default action ends the
// process ends it: HUP, INT, QUIT, TERM, USR1, USR2, ALRM, VTALRM, PROF,
// PIPE, IO, PWR, STKFLT, the real-time signals, and those that leave a core
// (ABRT, also from abort() and an uncaught exception, BUS, SEGV, FPE, ILL,
// SYS, TRAP, XCPU); the signal then has its usual effect, a core and the
// status included. A signal whose action is not the default one at start
// (ignored, as under nohup, or caught by the program or a sanitizer) is left
// as it is. Made within a FileCreation, so no signal comes between the
// file's creation and this.
class SignalCleanup {
public:
    SignalCleanup(int folder, const std::string& name) noexcept;
    SignalCleanup(const SignalCleanup&) = delete;
    SignalCleanup& operator=(const SignalCleanup&) = delete;
    SignalCleanup(SignalCleanup&& other) noexcept;
    SignalCleanup& operator=(SignalCleanup&& other) noexcept;
    ~SignalCleanup();

private:
    int slot_ = -1;  // -1: no room was left (see the source)
};

// While it lives, the signals above wait on this thread, and a signal that
// arrives on another thread waits for it before it removes the files: the
// span from the creation of a named file (a named temporary, the name given
// to an unnamed one, a spool) until its SignalCleanup is made, or it is
// removed again.
class FileCreation {
public:
    FileCreation() noexcept;
    FileCreation(const FileCreation&) = delete;
    FileCreation& operator=(const FileCreation&) = delete;
    ~FileCreation();

private:
    sigset_t before_{};  // this thread's mask before
};

}  // namespace zemb::platform::detail
