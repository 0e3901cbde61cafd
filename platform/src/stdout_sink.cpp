#include "zemb/platform/stdout_sink.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zemb::platform {

void DescriptorSink::write(std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            throw StreamError("cannot write to " + name_ + ": " + std::strerror(error), error);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace zemb::platform
