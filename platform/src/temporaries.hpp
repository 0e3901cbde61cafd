// Temporary files: their names, and the named ones that a signal must not
// leave behind.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "descriptor.hpp"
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

// A temporary file in a folder that its maker keeps open.
struct Temporary {
    Descriptor file;
    std::string name;                      // its name there; empty: unnamed, or removed already
    std::optional<SignalCleanup> cleanup;  // while it has that name
};

// How a temporary file is made.
struct TemporaryKind {
    std::string prefix;        // a named one's name: this and a random suffix
    mode_t mode = 0600;        // as open() takes it, less the umask
    int access = O_RDWR;       // or O_RDONLY
    bool unnamedFirst = true;  // unnamed where the system offers that
    // A named one keeps its name, removed on a signal that ends the process
    // (Temporary::cleanup), until its maker renames or removes it; else it
    // is removed at once, before any signal can come.
    bool keepsName = true;
    // Locked (lockTemporary()) from its start. A named one must still have
    // its name once locked: another run may have taken it for a leftover
    // before the lock, which makes the name a clash.
    bool locked = false;
};

// Makes a new temporary file in `folder` as `kind` says: an unnamed one, or
// else one with O_CREAT, O_EXCL and O_NOFOLLOW under the first free name
// (see nameTemporary()). Throws fail(step, path, error) when none can be
// made.
[[nodiscard]] Temporary createTemporary(int folder, const TemporaryKind& kind, std::string_view step,
                                        const std::string& path);

// Tries names `prefix` and a random suffix with `make` until one succeeds,
// within a FileCreation each time, so no signal comes between a file's name
// and its cleanup or its removal. A failure with EEXIST is a clash, and
// another name is tried, kNameAttempts times more at most; any other, or
// the last clash, throws fail(step, path, errno). Where `keepsName`, the
// name `make` gave stays: it and its cleanup go to `into`.
void nameTemporary(Temporary& into, const std::string& prefix, bool keepsName, int folder,
                   const std::function<bool(const std::string&)>& make, std::string_view step, const std::string& path);

// See zemb/platform/pipe_errors.hpp.
using platform::PipeErrorsAsErrors;

}  // namespace zemb::platform::detail
