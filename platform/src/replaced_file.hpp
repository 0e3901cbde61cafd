// An output replaced in one step: a regular file, or none yet.
#pragma once

#include <memory>
#include <string>

#include "resolve.hpp"
#include "zemb/patch.hpp"

namespace zemb::platform::detail {

// The new content goes to a temporary file in the output's folder (unnamed
// where the system offers that), which takes the output's name only when
// complete and on the disk. Before the rename, the name must still name the
// file found by the walk, held open since (or still name nothing), unless it
// names the file that another run of this process put there.
//
// The temporary is private (0600) until its content is complete; then it
// gets its final owner, group, ACL and mode, in an order that never opens it
// wider than where it ends. An existing output's permission bits (less
// setuid, setgid and sticky), ACL and, where the process may, owner and
// group are given to it. A new output gets what the system gives any new
// file made there with `newFileMode` (less the umask, or as the folder's
// default ACL says); made from the regular file `origin` (an empty
// descriptor: none), it gets that file's group where the process may set it
// and no more than that file's ACL allows.
[[nodiscard]] std::unique_ptr<patch::OutputFile> replacedFile(std::string path, ResolvedOutput where,
                                                              mode_t newFileMode, Descriptor origin);

}  // namespace zemb::platform::detail
