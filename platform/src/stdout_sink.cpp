#include "zemb/platform/stdout_sink.hpp"

#include <cstring>

#include "descriptor.hpp"

namespace zemb::platform {

void DescriptorSink::write(std::string_view bytes) {
    if (const int error = detail::writeFully(fd_, bytes)) {
        throw StreamError("cannot write to " + name_ + ": " + std::strerror(error), error);
    }
}

}  // namespace zemb::platform
