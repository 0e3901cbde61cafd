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

int copyAccessControl(int /*from*/, int /*to*/) noexcept {
    // ACLs are left to the systems whose calls are built in; here the
    // permission bits, which the caller gives, are all that is copied.
    return 0;
}

#endif

}  // namespace zemb::platform::sys
