/*
 * Closes descriptors, builds the errors of the file layer and writes whole buffers. The throwing
 * helpers all end in patch::cannot(), so their errors name the step and the quoted path.
 * writeFully() throws nothing and hands an error number back, which its caller turns into an
 * error.
 */
#include "descriptor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "zemb/patch.hpp"

namespace zemb::platform::detail {

namespace {

constexpr const char* kChanged = "the file was changed by someone else during the run";

}  // namespace

void Descriptor::reset() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        // With -1 stored, a second reset() or the destructor closes nothing, not even a descriptor
        // that has been given the same number since.
        fd_ = -1;
    }
}

patch::Error fileError(std::string_view step, const std::string& path, int error) {
    return patch::cannot(step, patch::quotedPath(path), patch::systemError(error));
}

void fail(std::string_view step, const std::string& path, int error) {
    throw fileError(step, path, error);
}

void refuseFolder(const struct stat& info, std::string_view step, const std::string& path) {
    if (S_ISDIR(info.st_mode)) {
        fail(step, path, EISDIR);
    }
}

struct stat statNotFolder(int fd, std::string_view step, const std::string& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        fail(step, path, errno);
    }
    refuseFolder(info, step, path);
    return info;
}

void failChanged(const std::string& path, std::string_view step) {
    throw patch::cannot(step, patch::quotedPath(path), kChanged);
}

void failOpenOfSeen(int folder, const std::string& name, const struct stat& seen, const std::string& path, int error,
                    std::string_view step) {
    const bool nameChanged =
        error == ENOENT || error == ELOOP || error == EMLINK || error == ENOTDIR || error == EISDIR;
    struct stat now {};
    // ENOENT settles it without another look. After EACCES the name is looked up again, and EACCES
    // is reported only if it still gives `seen`.
    if (nameChanged || ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(now, seen)) {
        failChanged(path, step);
    }
    fail(step, path, error);
}

int writeFully(int fd, std::string_view bytes, const std::atomic<bool>* cancelled) noexcept {
    while (!bytes.empty()) {
        if (cancelled != nullptr && cancelled->load()) {
            return ECANCELED;
        }
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n >= 0) {
            // When 3 of 10 bytes are taken, the next turn writes the other 7.
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error != EAGAIN && error != EWOULDBLOCK) {
            return error;
        }
        // No room yet: wait until the reader takes some.
        pollfd room{fd, POLLOUT, 0};
        // The wait has no time limit. A signal ends it with EINTR, and the loop then looks at
        // `cancelled` again.
        if (::poll(&room, 1, -1) < 0 && errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

}  // namespace zemb::platform::detail
