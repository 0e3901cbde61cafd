/*
 * Fills a pipe in the constructor and drains it on request. The write end is non-blocking just
 * while it is filled, so that the full pipe ends the loop instead of hanging it; then its old
 * flags return.
 */
#include "pipes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace zemb::testing {

FullPipe::FullPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    read_ = fds[0];
    write_ = fds[1];
#ifdef F_SETPIPE_SZ
    ::fcntl(write_, F_SETPIPE_SZ, 4096);
#endif
    const int flags = ::fcntl(write_, F_GETFL);
    ::fcntl(write_, F_SETFL, flags | O_NONBLOCK);
    // POSIX writes a chunk this small to a pipe whole or not at all, so `filler_` matches the
    // pipe's content exactly.
    for (const std::string chunk(512, '.'); ::write(write_, chunk.data(), chunk.size()) > 0;) {
        filler_ += chunk;
    }
    ::fcntl(write_, F_SETFL, flags);
}

FullPipe::~FullPipe() {
    closeWriteEnd();
    if (read_ >= 0) {
        ::close(read_);
    }
}

void FullPipe::closeWriteEnd() {
    if (write_ >= 0) {
        ::close(write_);
        write_ = -1;
    }
}

std::string FullPipe::readAll() {
    // A read sees the end only when no write end is open; keeping this one would make it wait
    // forever.
    closeWriteEnd();
    return testing::readAll(read_);
}

std::string readAll(int fd) {
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace zemb::testing
