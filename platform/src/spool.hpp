// Where an output written in place waits until the conversion has succeeded.
#pragma once

#include <string>

#include "descriptor.hpp"

namespace zemb::platform::detail {

struct Spool {
    Descriptor file;     // open for reading and writing
    std::string folder;  // the folder it was made in, for messages
};

// A new, empty file in the temporary folder ($TMPDIR, else /tmp), unnamed
// where the system allows, else named and removed at once. Throws
// Error("cannot make a temporary file in '<folder>': <reason>").
[[nodiscard]] Spool openSpool();

}  // namespace zemb::platform::detail
