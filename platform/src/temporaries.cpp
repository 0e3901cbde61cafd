/*
 * Makes temporary files, unnamed where the system can and otherwise under a random name.
 * createTemporary() tries the unnamed form first, then hands nameTemporary() a callback that
 * creates, locks and, if asked, unlinks the file. nameTemporary() draws names until the callback
 * succeeds, and ties a kept name to a SignalCleanup before signals can arrive again.
 */
#include "temporaries.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <climits>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <utility>

#include "leftover_temporaries.hpp"
#include "system.hpp"
#include "zemb/platform/files.hpp"

namespace zemb::platform::detail {

std::string randomSuffix() {
    static std::atomic<unsigned> counter{0};
    // Seeded once a thread, at its first name: seeding costs more than the
    // rest of a name, paid again for every output of a batch otherwise.
    thread_local std::mt19937 generator = [] {
        std::random_device device;
        // The counter sets apart threads that seed at the same clock tick, the process number two
        // processes that do.
        return std::mt19937(device() ^ static_cast<unsigned>(::getpid()) ^ counter.fetch_add(1) ^
                            static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    }();
    std::string suffix(kSuffixLength, 'x');
    for (char& c : suffix) {
        c = kSuffixLetters[generator() % (sizeof kSuffixLetters - 1)];
    }
    return suffix;
}

std::string temporaryPrefix(const std::string& name) {
    // Cuts a long name so that the dot, the marker and the suffix still fit in NAME_MAX bytes; a
    // shorter name is kept whole.
    const std::size_t room = NAME_MAX - 1 - std::strlen(kTemporaryMarker) - kSuffixLength;
    // Appended piece by piece: GCC 12 at -O3 takes "." + a temporary for
    // an overlapping copy (-Wrestrict), a false alarm.
    std::string prefix(".");
    prefix.append(name, 0, room).append(kTemporaryMarker);
    return prefix;
}

void nameTemporary(Temporary& into, const std::string& prefix, bool keepsName, int folder,
                   const std::function<bool(const std::string&)>& make, std::string_view step,
                   const std::string& path) {
    for (int attempt = 0;; ++attempt) {
        std::string name = prefix + randomSuffix();
        int error = 0;
        {
            // Lives until the cleanup is made or the callback has failed, and ends before fail()
            // throws.
            const FileCreation creation;
            if (make(name)) {
                if (keepsName) {
                    into.name = std::move(name);
                    into.cleanup.emplace(folder, into.name);
                }
                return;
            }
            // Saved before the end of the block, where the destructor of `creation` may change
            // errno.
            error = errno;
        }
        // Only a taken name is worth another try: the first and up to kNameAttempts more.
        if (error != EEXIST || attempt >= kNameAttempts) {
            fail(step, path, error);
        }
    }
}

Temporary createTemporary(int folder, const TemporaryKind& kind, std::string_view step, const std::string& path) {
    Temporary made;
    // Any failure here leads to the named form, whose own error is the one reported.
    if (kind.unnamedFirst) {
        made.file = Descriptor(sys::openUnnamedFile(folder, kind.mode));
        if (made.file.get() >= 0) {
            if (kind.locked) {
                (void)lockTemporary(made.file.get());  // no one else can reach it yet
            }
            return made;
        }
    }
    // O_EXCL makes a name already in use, even by a dangling link, fail with EEXIST, which
    // nameTemporary() answers with a new name.
    const int flags = kind.access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    nameTemporary(
        made, kind.prefix, kind.keepsName, folder,
        [&](const std::string& name) {
            made.file = Descriptor(::openat(folder, name.c_str(), flags, kind.mode));
            if (made.file.get() < 0) {
                return false;
            }
            // Another process can lock or remove the file between its creation and the lock, so
            // the name must still lead to the very file that was locked.
            if (kind.locked) {
                struct stat mine {};
                struct stat named {};
                if (!lockTemporary(made.file.get()) || ::fstat(made.file.get(), &mine) != 0 ||
                    ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(mine, named)) {
                    made.file.reset();
                    // Set after reset(), as closing may change errno; it makes nameTemporary() go
                    // on to another name.
                    errno = EEXIST;
                    return false;
                }
            }
            if (!kind.keepsName) {
                ::unlinkat(folder, name.c_str(), 0);
            }
            return true;
        },
        step, path);
    return made;
}

}  // namespace zemb::platform::detail
