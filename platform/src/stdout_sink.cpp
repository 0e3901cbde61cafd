/*
 * Writes bytes to a descriptor in full or throws, with a message of its own for a cancelled run.
 */
#include "zemb/platform/stdout_sink.hpp"

#include <cerrno>

#include "descriptor.hpp"

namespace zemb::platform {

void DescriptorSink::write(std::string_view bytes) {
    const int error = detail::writeFully(fd_, bytes, cancelled_);
    // The flag must be set too: the error number alone does not prove a cancellation.
    if (error == ECANCELED && cancelled_ != nullptr && cancelled_->load()) {
        throw patch::cannot("write to", name_, stopped_, patch::systemError(ECANCELED));
    }
    if (error != 0) {
        throw patch::cannot("write to", name_, patch::systemError(error));
    }
}

}  // namespace zemb::platform
