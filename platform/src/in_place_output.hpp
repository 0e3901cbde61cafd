// An output that cannot be replaced in one step: a device, a FIFO, a socket
// or an open descriptor of the process.
#pragma once

#include <memory>
#include <string>

#include "resolve.hpp"
#include "zemb/patch.hpp"

namespace zemb::platform::detail {

// The content is spooled (see spool.hpp) and written to the output in place
// only once the whole conversion has succeeded. The output is opened then
// from the file the walk found and held (where the system cannot hold one,
// in its folder without following a link), and only if its name still
// names that file; a regular file is never written in place.
[[nodiscard]] std::unique_ptr<patch::OutputFile> inPlaceOutput(std::string path, ResolvedOutput where);

}  // namespace zemb::platform::detail
