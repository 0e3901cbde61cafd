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
//
// An existing output's permission bits (less setuid, setgid and sticky),
// ACL and, where the process may, owner and group are given to the new
// content once it is complete; until then it is private (0600). A new output
// is made with `newFileMode`, so it gets what the system gives any new file
// made so there: less the umask, or as the folder's default ACL says.
[[nodiscard]] std::unique_ptr<patch::OutputFile> replacedFile(std::string path, ResolvedOutput where,
                                                              mode_t newFileMode);

}  // namespace zemb::platform::detail
