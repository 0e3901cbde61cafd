// The process's standard streams as the run's input and output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "in_place_output.hpp"
#include "input_source.hpp"
#include "resolve.hpp"
#include "standard_streams.hpp"
#include "zemb/platform/standard_streams.hpp"

namespace zemb::platform {

namespace {

// Bit fd: descriptor fd was closed at start.
std::atomic<unsigned> closedStandardDescriptors{0};

}  // namespace

// The range is checked before the shift, so a negative or large `fd` gives false instead of an
// undefined shift.
bool detail::closedAtStart(int fd) noexcept {
    return fd >= STDIN_FILENO && fd <= STDERR_FILENO && (closedStandardDescriptors.load() & (1U << fd)) != 0;
}

std::unique_ptr<patch::ByteSource> standardInput() {
    // A duplicate, so that the source can own and close it while descriptor 0 stays open; the two
    // share one file offset.
    detail::Descriptor in(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
    if (in.get() < 0) {
        detail::fail("read", "standard input", errno);
    }
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) {
        detail::fail("read", "standard input", errno);
    }
    detail::InputFound found;
    found.descriptor = STDIN_FILENO;
    // Only a regular file's st_size tells how much there is to read; for a pipe or a terminal
    // `found.size` keeps its default.
    if (S_ISREG(info.st_mode)) {
        found.size = static_cast<std::uint64_t>(info.st_size);
    }
    return detail::inputSource("standard input", std::move(in), found);
}

std::unique_ptr<patch::OutputFile> standardOutput() {
    // Asked before fstat(), which would succeed on the /dev/null that now stands at that number.
    if (detail::closedAtStart(STDOUT_FILENO)) {
        detail::fail("write", "standard output", EBADF);  // as a write to it would
    }
    detail::ResolvedOutput where;
    where.kind = detail::ResolvedOutput::Kind::descriptor;
    where.descriptor = STDOUT_FILENO;
    if (::fstat(STDOUT_FILENO, &where.seen) != 0) {
        detail::fail("write", "standard output", errno);
    }
    where.destination = detail::destinationOf(where);
    return detail::inPlaceOutput("standard output", std::move(where));
}

// Has to run before the program opens files of its own: one that landed on a free number from 0 to
// 2 would pass for a standard stream.
void openClosedStandardDescriptors() noexcept {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        // With only standard output closed, `fd` is 1 and this sets bit 1, the value 2. The bit
        // stays set even if /dev/null cannot be opened.
        closedStandardDescriptors.fetch_or(1U << fd);
        // The lowest free number, which is `fd` as those below are open.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

}  // namespace zemb::platform
