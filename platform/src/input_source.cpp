#include "input_source.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zemb::platform::detail {

namespace {

class InputSource final : public patch::ByteSource {
public:
    InputSource(std::string path, Descriptor fd) : path_(std::move(path)), fd_(std::move(fd)) {}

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
};

}  // namespace

std::unique_ptr<patch::ByteSource> inputSource(std::string path, Descriptor fd) {
    return std::make_unique<InputSource>(std::move(path), std::move(fd));
}

}  // namespace zemb::platform::detail
