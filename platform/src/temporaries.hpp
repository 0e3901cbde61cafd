// Temporary files: their names, and how they are made.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "descriptor.hpp"
#include "signals_cleanup.hpp"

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

}  // namespace zemb::platform::detail
