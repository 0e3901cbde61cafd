// An output replaced in one step: a regular file, or none yet.
#pragma once

#include <memory>
#include <string>

#include "output_path.hpp"
#include "zemb/patch.hpp"

namespace zemb::platform::detail {

// The new content goes to a temporary file in the output's folder (unnamed
// where the system offers that), which takes the output's name only when
// complete and on the disk. Before the rename, the name must still name the
// file found by the walk (or still name nothing), unless it names the file
// that another run of this process put there.
[[nodiscard]] std::unique_ptr<patch::OutputFile> replacedFile(std::string path, ResolvedOutput where);

}  // namespace zemb::platform::detail
