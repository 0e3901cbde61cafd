// The Linux forms of the system calls of the file layer (see system.hpp).
#include <fcntl.h>
#include <unistd.h>

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstdio>

#include "system.hpp"

namespace zemb::platform::sys {

std::span<const std::string_view> descriptorFolders() noexcept {
    static constexpr std::string_view kFolders[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"};
    return kFolders;
}

bool linksNameObjects(int folder) noexcept {
    constexpr long kProcfs = 0x9fa0;  // PROC_SUPER_MAGIC
    struct statfs info {};
    return ::fstatfs(folder, &info) == 0 && info.f_type == kProcfs;
}

int openObject(int folder, const char* name) noexcept {
    return ::openat(folder, name, O_PATH | O_CLOEXEC);
}

int reopen(int fd, int flags) noexcept {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return ::open(self, flags);
}

int folderLookupFlags() noexcept {
    return O_PATH | O_DIRECTORY | O_CLOEXEC;
}

int openUnnamedFile(int folder, mode_t mode) noexcept {
    return ::openat(folder, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, mode);
}

int nameUnnamedFile(int fd, int folder, const char* name) noexcept {
    // Through the process's own view of its descriptors, which needs no
    // privilege (a link from the descriptor itself does).
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, self, folder, name, AT_SYMLINK_FOLLOW);
}

int openForMetadata(int folder, const char* name) noexcept {
    const int fd = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 || errno != EACCES) {
        return fd;
    }
    return ::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

int copyAccessControl(int from, int to) noexcept {
    acl_t acl = ::acl_get_fd(from);
    if (acl == nullptr && errno == EBADF) {
        // Opened with O_PATH: read through the process's view of it.
        char self[32];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", from);
        acl = ::acl_get_file(self, ACL_TYPE_ACCESS);
    }
    if (acl == nullptr) {
        return errno == ENOTSUP ? 0 : -1;  // no ACLs there: the mode says it all
    }
    int result = ::acl_set_fd(to, acl);
    if (result != 0 && errno == ENOTSUP && ::acl_equiv_mode(acl, nullptr) == 0) {
        result = 0;  // nothing beyond the mode, which the caller has given
    }
    const int error = errno;
    ::acl_free(acl);
    errno = error;
    return result;
}

void startWriteback(int fd, std::uint64_t from, std::uint64_t size) noexcept {
    ::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
}

}  // namespace zemb::platform::sys
