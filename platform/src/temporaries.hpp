// Temporary files: their names, and the named ones that a signal must not
// leave behind.
#pragma once

#include <csignal>
#include <cstddef>
#include <string>

#include "zemb/platform/pipe_errors.hpp"

namespace zemb::platform::detail {

// Names tried for a temporary file before giving up: each is random, so a
// second clash means something else is wrong.
inline constexpr int kNameAttempts = 100;

// The letters of a random suffix, and how many it has.
inline constexpr char kSuffixLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr std::size_t kSuffixLength = 6;

// kSuffixLength random letters and digits, different for each call.
[[nodiscard]] std::string randomSuffix();

// ".NAME.zemb-tmp-", NAME shortened so that a suffix still fits in a file
// name: what every temporary of the output NAME starts with.
[[nodiscard]] std::string temporaryPrefix(const std::string& name);

// ".NAME.zemb-tmp-XXXXXX": temporaryPrefix(name) and a random suffix. A name
// only: it is always used in its folder.
[[nodiscard]] std::string temporaryName(const std::string& name);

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

// See zemb/platform/pipe_errors.hpp.
using platform::PipeErrorsAsErrors;

}  // namespace zemb::platform::detail
