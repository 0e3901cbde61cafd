// The named temporaries that runs which did not finish left (SIGKILL, a
// power cut): each named temporary is locked (flock) by its run for the
// whole life of the run, so one whose lock is free belongs to no live run,
// and the next run that makes a temporary for the same output removes it.
#pragma once

#include <sys/types.h>

#include <string>

namespace zemb::platform::detail {

// Locks the temporary file `fd` for this run. False when another process
// holds it: a run that found it left over and is removing it, which makes
// its name a clash, as a name already taken is. Where the filesystem keeps
// no locks, nothing is locked and nothing is ever removed as left over.
[[nodiscard]] bool lockTemporary(int fd) noexcept;

// Removes from the folder that `readable` (opened for reading) and `folder`
// (a descriptor of the same folder) name the temporaries of the output
// `name` (temporaryPrefix(name) and a suffix) that no live run holds: only
// regular files with one link, owned by the caller or by `owner` (the owner
// a finished temporary takes from the file it replaces), opened without
// following a link and removed only while the name still names the file
// whose lock was taken. Returns how many it removed.
[[nodiscard]] int removeLeftTemporaries(int readable, int folder, const std::string& name, uid_t owner) noexcept;

// Records, for `-v`, that `removed` temporaries left for the output `path`
// were removed.
void noteRemovedLeftovers(const std::string& path, int removed) noexcept;

}  // namespace zemb::platform::detail
