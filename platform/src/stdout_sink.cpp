#include "zemb/platform/stdout_sink.hpp"

#include "descriptor.hpp"

namespace zemb::platform {

void DescriptorSink::write(std::string_view bytes) {
    if (const int error = detail::writeFully(fd_, bytes)) {
        throw patch::cannot("write to", name_, patch::systemError(error));
    }
}

}  // namespace zemb::platform
