// The POSIX forms of the system calls of the file layer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "system.hpp"

namespace zemb::platform::sys {

int flushToDisk(int fd) noexcept {
#ifdef F_FULLFSYNC
    // Where fsync() only hands the data to the drive (macOS), F_FULLFSYNC
    // asks the drive to put it on its medium; a filesystem that refuses it
    // gets the plain fsync().
    if (::fcntl(fd, F_FULLFSYNC) == 0) {
        return 0;
    }
#endif
    for (;;) {
        if (::fsync(fd) == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

#ifndef ZEMB_LINUX_CALLS

std::span<const std::string_view> descriptorFolders() noexcept {
    static constexpr std::string_view kFolders[] = {"/dev/fd/"};
    return kFolders;
}

bool linksNameObjects(int /*folder*/) noexcept {
    return false;
}

int openObject(int /*folder*/, const char* /*name*/) noexcept {
    errno = EOPNOTSUPP;
    return -1;
}

int reopen(int /*fd*/, int /*flags*/) noexcept {
    errno = EOPNOTSUPP;
    return -1;
}

int folderLookupFlags() noexcept {
#ifdef O_SEARCH
    return O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
    return O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
}

int openUnnamedFile(int /*folder*/, mode_t /*mode*/) noexcept {
    errno = EOPNOTSUPP;
    return -1;
}

int nameUnnamedFile(int /*fd*/, int /*folder*/, const char* /*name*/) noexcept {
    errno = EOPNOTSUPP;
    return -1;
}

void startWriteback(int /*fd*/, std::uint64_t /*from*/, std::uint64_t /*size*/) noexcept {}

int openForMetadata(int folder, const char* name) noexcept {
    return ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
}

int holdFile(int /*folder*/, const char* /*name*/) noexcept {
    // No descriptor that holds a file without opening it: the caller
    // compares the number and the kind of what the name holds instead.
    errno = EOPNOTSUPP;
    return -1;
}

int giveAccessOf(int /*from*/, int to, mode_t mode) noexcept {
    // ACLs are left to the systems whose calls are built in; here the
    // permission bits are all that is given.
    return ::fchmod(to, mode);
}

bool needsMadeFile() noexcept {
    return true;
}

int giveNewFileAccess(int /*folder*/, mode_t mode, int made, int origin, bool groupKept, int to) noexcept {
    struct stat given {};
    if (made < 0 || ::fstat(made, &given) != 0) {
        errno = made < 0 ? EINVAL : errno;
        return -1;
    }
    // What the system gave; where the folder has an ACL to inherit, the
    // mode then makes the one the new file inherited what the system gives.
    mode_t bits = given.st_mode & 0777 & mode;
    if (origin >= 0 && !groupKept) {
        struct stat input {};
        if (::fstat(origin, &input) != 0) {
            return -1;
        }
        // What `origin` gives its group and others alike.
        const mode_t both = (input.st_mode >> 3) & input.st_mode & 7;
        bits &= static_cast<mode_t>(0700 | both << 3 | both);
    }
    return ::fchmod(to, bits);
}

#endif

}  // namespace zemb::platform::sys
