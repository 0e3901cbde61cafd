#include "input_source.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zemb::platform::detail {

namespace {

class InputSource;

// The input of this file layer whose newFileMode() this thread asked last:
// how regularFileOf() finds the input behind a wrapper that hands the call
// on.
thread_local const InputSource* asked = nullptr;

class InputSource final : public patch::ByteSource {
public:
    InputSource(std::string path, Descriptor fd, const InputFound& found)
        : path_(std::move(path)), fd_(std::move(fd)), found_(found) {}

    [[nodiscard]] std::optional<unsigned> newFileMode() const override {
        asked = this;
        return found_.newFileMode;
    }
    [[nodiscard]] std::optional<std::uint64_t> size() const override { return found_.size; }
    [[nodiscard]] int readsFrom() const override { return found_.descriptor; }
    // The regular file read, or -1.
    [[nodiscard]] int regularFile() const noexcept { return found_.newFileMode ? fd_.get() : -1; }

    std::size_t read(char* buffer, std::size_t size) override {
        for (;;) {
            const ssize_t n = ::read(fd_.get(), buffer, size);
            if (n >= 0) {
                return static_cast<std::size_t>(n);
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A descriptor left non-blocking by someone else: nothing to
                // give yet is not the end, so wait until there is.
                pollfd ready{fd_.get(), POLLIN, 0};
                if (::poll(&ready, 1, -1) < 0 && errno != EINTR) {
                    fail("read", path_, errno);
                }
                continue;
            }
            fail("read", path_, errno);
        }
    }

private:
    std::string path_;
    Descriptor fd_;
    InputFound found_;
};

}  // namespace

Descriptor regularFileOf(const patch::ByteSource& source, const std::string& path) {
    asked = nullptr;
    static_cast<void>(source.newFileMode());
    const InputSource* const input = std::exchange(asked, nullptr);
    if (input == nullptr || input->regularFile() < 0) {
        return Descriptor();
    }
    Descriptor fd(::fcntl(input->regularFile(), F_DUPFD_CLOEXEC, 0));
    if (fd.get() < 0) {
        fail("write", path, errno);
    }
    return fd;
}

std::unique_ptr<patch::ByteSource> inputSource(std::string path, Descriptor fd, const InputFound& found) {
    return std::make_unique<InputSource>(std::move(path), std::move(fd), found);
}

}  // namespace zemb::platform::detail
