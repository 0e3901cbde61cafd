// The Linux forms of the system calls of the file layer (see system.hpp).
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

mode_t creationMask() noexcept {
    // The kernel shows it without a change (since Linux 4.7); before that,
    // read it as elsewhere.
    char text[4096];
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (n > 0) {
            text[n] = '\0';
            if (const char* line = std::strstr(text, "\nUmask:\t")) {
                return static_cast<mode_t>(std::strtoul(line + 8, nullptr, 8)) & 0777;
            }
        }
    }
    return creationMaskOnce();
}

void startWriteback(int fd, std::uint64_t from, std::uint64_t size) noexcept {
    ::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
}

}  // namespace zemb::platform::sys
