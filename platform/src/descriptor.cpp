#include "descriptor.hpp"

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
        fd_ = -1;
    }
}

patch::Error fileError(std::string_view step, const std::string& path, int error) {
    return patch::cannot(step, patch::quotedPath(path), patch::systemError(error));
}

void fail(std::string_view step, const std::string& path, int error) {
    throw fileError(step, path, error);
}

void failChanged(const std::string& path) {
    throw patch::cannot("write", patch::quotedPath(path), kChanged);
}

int writeFully(int fd, std::string_view bytes) noexcept {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace zemb::platform::detail
