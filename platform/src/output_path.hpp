// From an output's path to descriptors, once.
//
// The path is walked one name at a time, each looked up in the folder
// descriptor reached so far (openat with O_NOFOLLOW), and links are read and
// followed here, so no later step ever looks the path up again: what the run
// writes is in the folder found now, whatever happens to the path's folders
// and links meanwhile. In a shared folder (sticky and writable by all, as
// /tmp) the walk keeps the rules that protect such folders, whatever the
// system's own settings: it follows no link and writes to no existing file
// or FIFO that belongs to someone other than the caller or the folder's owner.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "descriptor.hpp"

namespace zemb::platform::detail {

struct ResolvedOutput {
    enum class Kind {
        descriptor,  // an open descriptor of the process, written in place
        replaced,    // a regular file, or none yet: replaced in one step
        inPlace,     // a device, FIFO or socket: written in place
    };
    Kind kind = Kind::replaced;
    int descriptor = -1;  // descriptor: its number
    Descriptor folder;    // replaced, inPlace: the folder that holds the file
    std::string name;     // its name there
    bool exists = false;  // replaced: a file of that name was there
    struct stat seen {};  // the file found (when exists, and for inPlace)
};

// The descriptor that /dev/stdout, /dev/stderr or /dev/fd/N names (and, on
// Linux, /proc/self/fd/N), or -1 for any other path.
[[nodiscard]] int namedDescriptor(std::string_view path) noexcept;

// Resolves `path` as an output. Throws Error naming `path` and the reason.
[[nodiscard]] ResolvedOutput resolveOutput(const std::string& path);

// Whether `folder` (as fstat gives it) is a shared folder: sticky and
// writable by all.
[[nodiscard]] bool isSharedFolder(const struct stat& folder) noexcept;

}  // namespace zemb::platform::detail
